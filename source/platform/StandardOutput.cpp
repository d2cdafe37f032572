#include "platform/StandardOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Descriptor.h"
#include "platform/PipeSignalGuard.h"

namespace dravo_vbn {

void CStandardOutput::Close() {
    if (m_nOwn >= 0) {
        close(m_nOwn);
        m_nOwn = -1;
    }
    m_Device = 0;
    m_Inode = 0;
}

// A regular file or a block device takes a write without waiting for a reader, and a socket is sent to
// with MSG_DONTWAIT; a pipe, a FIFO or a terminal is reopened non-blocking through /proc, which gives a
// description of its own and leaves the application's as it is. The stream is looked at before each write,
// so a stream the application redirects meanwhile is followed.
bool CStandardOutput::Follow(const struct stat& now) {
    if (now.st_dev == m_Device && now.st_ino == m_Inode &&
        (m_nOwn >= 0 || m_bSocket || S_ISREG(now.st_mode) || S_ISBLK(now.st_mode))) {
        return true;
    }
    Close();
    m_bSocket = S_ISSOCK(now.st_mode);
    if (!m_bSocket && !S_ISREG(now.st_mode) && !S_ISBLK(now.st_mode)) {
        const std::string path = "/proc/self/fd/" + std::to_string(m_nStream);
        // A FIFO without a reader refuses (ENXIO): the line finds no reader, as on the stream itself.
        m_nOwn = OpenDescriptor(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        if (m_nOwn < 0) {
            return false;
        }
    }
    m_Device = now.st_dev;
    m_Inode = now.st_ino;
    return true;
}

bool CStandardOutput::NeverWaits(int stream) {
    struct stat now;
    return fstat(stream, &now) == 0 &&
           (S_ISREG(now.st_mode) || S_ISBLK(now.st_mode) || (S_ISCHR(now.st_mode) && isatty(stream) == 0));
}

// With no descriptor free for one of its own, the stream itself is written once poll says it has room, and
// no more than PIPE_BUF: that much a pipe takes whole and at once when it has room.
static ssize_t WriteWhenRoom(int stream, const char* data, size_t size) {
    pollfd room = {stream, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) {
        errno = (room.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? EPIPE : EAGAIN;
        return -1;
    }
    return write(stream, data, size < PIPE_BUF ? size : PIPE_BUF);
}

ssize_t CStandardOutput::Write(const char* data, size_t size) {
    struct stat now;
    if (fstat(m_nStream, &now) != 0) {
        return -1;
    }
    const bool followed = Follow(now);
    if (!followed && errno != EMFILE && errno != ENFILE) {
        return -1;
    }
    ssize_t written;
    CPipeSignalGuard guard;
    do {
        if (!followed) {
            written = WriteWhenRoom(m_nStream, data, size);
        } else if (m_bSocket) {
            written = send(m_nStream, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            written = write(Descriptor(), data, size);
        }
    } while (written < 0 && errno == EINTR);
    if (written == 0) {
        // No progress is no output: the line is given up rather than tried for ever.
        errno = EIO;
        return -1;
    }
    return written;
}

}  // namespace dravo_vbn
