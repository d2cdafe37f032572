#include "platform/StandardOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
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

// Where /proc is there and lets this process open the pipe (not so after a change of user, nor in a chroot),
// the pipe is reopened non-blocking: a description of its own, the application's left as it is.
bool CStandardOutput::Follow(const struct stat& now) {
    if (m_nOwn >= 0 && now.st_dev == m_Device && now.st_ino == m_Inode) {
        return true;
    }
    Close();
    const std::string path = "/proc/self/fd/" + std::to_string(m_nStream);
    m_nOwn = OpenDescriptorInsideGate(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (m_nOwn < 0) {
        return false;
    }
    m_Device = now.st_dev;
    m_Inode = now.st_ino;
    return true;
}

static bool IsStreamSocket(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type == SOCK_STREAM;
}

// A terminal, a stream socket, a file or a disk can take part of a line, or wait for room or for the disk:
// they are written by the writer's own thread. A pipe takes up to PIPE_BUF bytes whole or not at all.
ssize_t CStandardOutput::WriteNow(const char* data, size_t size) {
    struct stat now;
    if (fstat(m_nStream, &now) != 0) {
        return -1;
    }
    const bool pipe = S_ISFIFO(now.st_mode);
    const bool packets = S_ISSOCK(now.st_mode) && !IsStreamSocket(m_nStream);
    const bool device = S_ISCHR(now.st_mode) && isatty(m_nStream) == 0;
    if (!pipe && !packets && !device) {
        errno = EAGAIN;
        return -1;
    }
    if (pipe && (size > PIPE_BUF || !Follow(now))) {
        errno = EAGAIN;
        return -1;
    }
    ssize_t written;
    CPipeSignalGuard guard;
    do {
        if (pipe) {
            written = write(m_nOwn, data, size);
        } else if (packets) {
            written = send(m_nStream, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else {
            written = write(m_nStream, data, size);
        }
    } while (written < 0 && errno == EINTR);
    if (written == 0 && size > 0) {
        // No progress is no output: the line is given up rather than tried for ever.
        errno = EIO;
        return -1;
    }
    return written;
}

bool CStandardOutput::NeverWaits(int stream) {
    struct stat now;
    return fstat(stream, &now) == 0 &&
           (S_ISREG(now.st_mode) || S_ISBLK(now.st_mode) || (S_ISCHR(now.st_mode) && isatty(stream) == 0));
}

int CStandardOutput::Copy(bool* borrowed) const {
    *borrowed = false;
    const int copy = fcntl(m_nStream, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0 && (errno == EMFILE || errno == ENFILE) && fcntl(m_nStream, F_GETFD) >= 0) {
        *borrowed = true;
        return m_nStream;
    }
    return copy;
}

// How often a stream socket's send queue is looked at while it has no room for the line.
static const long kRoomLookNs = 1000 * 1000;

// A stream socket takes part of a line when its send queue is nearly full, and an application's line written
// meanwhile lands in the middle; a line that fits the queue's free room goes in whole. So the writer's thread
// waits until it fits (where it can fit at all), or until the connection fails.
static void AwaitRoomForWhole(int fd, size_t size) {
    struct stat file;
    int buffer = 0;
    socklen_t length = sizeof buffer;
    if (fstat(fd, &file) != 0 || !S_ISSOCK(file.st_mode) || !IsStreamSocket(fd) ||
        getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &length) != 0) {
        return;
    }
    // The kernel counts half of the buffer for its own bookkeeping.
    const size_t room = static_cast<size_t>(buffer) / 2;
    for (int queued = 0;
         size <= room && ioctl(fd, SIOCOUTQ, &queued) == 0 && static_cast<size_t>(queued) + size > room;) {
        pollfd state = {fd, 0, 0};
        if (poll(&state, 1, 0) < 0 || (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return;
        }
        const timespec pause = {0, kRoomLookNs};
        nanosleep(&pause, nullptr);
    }
}

ssize_t WriteWholly(int fd, const char* data, size_t size) {
    AwaitRoomForWhole(fd, size);
    CPipeSignalGuard guard;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            break;
        }
        done += static_cast<size_t>(written);
    }
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

}  // namespace dravo_vbn
