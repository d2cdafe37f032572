#include "platform/StandardOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/BoundedWait.h"
#include "platform/Descriptor.h"
#include "platform/PipeSignalGuard.h"

namespace dravo_vbn {

static const size_t kUnixPieceBytes = 8192;

void CStandardOutput::Close() {
    if (m_nOwn >= 0) {
        close(m_nOwn);
        m_nOwn = -1;
    }
    m_Device = 0;
    m_Inode = 0;
}

// Where /proc is there and lets this process open the file (not so after a change of user, nor in a chroot),
// it is reopened non-blocking: a description of its own, the application's left as it is. A terminal is
// opened without becoming the process's controlling one.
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

// The longest line a single send takes whole or not at all on a stream socket; 0 for none. A Unix stream
// socket puts a send of up to half its buffer (and tens of KiB) in one piece, and waits, or says it would,
// only before the piece; a piece of 8 KiB is one on every kernel that has the socket. Other stream sockets
// may take part of a line.
static size_t WholePiece(int fd, size_t buffer) {
    int domain = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX || buffer / 2 <= 64) {
        return 0;
    }
    return std::min(buffer / 2 - 64, kUnixPieceBytes);
}

// File systems on which a write may wait for a server or a process rather than for the page cache.
static bool IsOnNetworkFileSystem(int fd) {
    static const unsigned long kNetwork[] = {
        NFS_SUPER_MAGIC,       SMB_SUPER_MAGIC,       0xFF534D42 /* CIFS */,
        0xFE534D42 /* SMB2 */, 0x65735546 /* FUSE */, V9FS_MAGIC,
        AFS_SUPER_MAGIC,       CODA_SUPER_MAGIC,      0x00C36400 /* Ceph */};
    struct statfs system;
    if (fstatfs(fd, &system) != 0) {
        return true;
    }
    const unsigned long type = static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul;
    return std::find(std::begin(kNetwork), std::end(kNetwork), type) != std::end(kNetwork);
}

// A stream socket's send buffer as the system gives it; 0 when not known.
static size_t SendBuffer(int fd) {
    int buffer = 0;
    socklen_t length = sizeof buffer;
    return getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &length) == 0 && buffer > 0
               ? static_cast<size_t>(buffer)
               : 0;
}

// The bytes a stream socket's send queue takes before a write would wait or cut a line; 0 when not known.
static size_t SocketRoom(int fd, size_t buffer) {
    int queued = 0;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0) {
        return 0;
    }
    // The kernel counts half of the buffer for its own bookkeeping.
    const size_t room = buffer / 2;
    return room > static_cast<size_t>(queued) ? room - static_cast<size_t>(queued) : 0;
}

// A write to a pipe of no description of its own that cannot wait: a pipe holds its data in page slots, so
// no count of its bytes tells whether it takes a line, and only the write itself can say. Where the kernel
// offers no such write, the line is for the writer's own thread.
static ssize_t WriteToPipeWithoutWaiting(int fd, const char* data, size_t size) {
    iovec piece = {const_cast<char*>(data), size};
    const ssize_t written = pwritev2(fd, &piece, 1, -1, RWF_NOWAIT);
    if (written < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        errno = EAGAIN;
    }
    return written;
}

// First the descriptor that takes data whole without waiting, if the stream has one, then the write.
ssize_t CStandardOutput::WriteWithoutWaiting(const char* data, size_t size) {
    struct stat now;
    if (fstat(m_nStream, &now) != 0) {
        return -1;
    }
    int fd = -1;
    bool socket = false;
    bool pipeOfOthers = false;
    if (S_ISREG(now.st_mode) || S_ISBLK(now.st_mode)) {
        fd = IsOnNetworkFileSystem(m_nStream) ? -1 : m_nStream;
    } else if (S_ISSOCK(now.st_mode)) {
        socket = true;
        const bool stream = IsStreamSocket(m_nStream);
        const size_t buffer = stream ? SendBuffer(m_nStream) : 0;
        fd = !stream || size <= WholePiece(m_nStream, buffer) || size <= SocketRoom(m_nStream, buffer)
                 ? m_nStream
                 : -1;
    } else if (S_ISFIFO(now.st_mode)) {
        if (size <= PIPE_BUF) {
            pipeOfOthers = !Follow(now);
            fd = pipeOfOthers ? m_nStream : m_nOwn;
        }
    } else if (S_ISCHR(now.st_mode)) {
        // A terminal's room alone does not tell: a paused one makes every write wait.
        if (isatty(m_nStream) == 0) {
            fd = m_nStream;
        } else if (size <= PIPE_BUF && Follow(now)) {
            fd = m_nOwn;
        }
    }
    if (fd < 0) {
        errno = EAGAIN;
        return -1;
    }
    ssize_t written;
    CPipeSignalGuard guard;
    do {
        written = socket         ? send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                  : pipeOfOthers ? WriteToPipeWithoutWaiting(fd, data, size)
                                 : write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    if (written == 0 && size > 0) {
        // No progress is no output: the line is given up rather than tried for ever.
        errno = EIO;
        return -1;
    }
    return written;
}

// A pipe takes up to PIPE_BUF in one piece; a Unix stream socket its piece. Another stream socket takes a
// send past its room in part, or waits in the middle of it, where another writer's line gets in; the room is
// a guess from the bytes queued, which does not see what the system spends on each segment, so the lines
// together take at most half of it.
size_t CStandardOutput::TakesTogether() const {
    struct stat now;
    if (fstat(m_nStream, &now) != 0 || (S_ISCHR(now.st_mode) && isatty(m_nStream) != 0)) {
        return 0;
    }
    if (!S_ISSOCK(now.st_mode)) {
        return PIPE_BUF;
    }
    if (!IsStreamSocket(m_nStream)) {
        return 0;
    }
    const size_t buffer = SendBuffer(m_nStream);
    const size_t piece = WholePiece(m_nStream, buffer);
    return std::min<size_t>(PIPE_BUF, piece > 0 ? piece : SocketRoom(m_nStream, buffer) / 2);
}

bool CStandardOutput::WaitsForNoReader(int stream) {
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

// The longest a stream that stays full leaves the writer's thread asleep before it looks again.
static const int kLongestRoomPauseMs = 100;

// Sleeps until fd says it has room, or for *pauseMs where it says so but a whole line still does not fit,
// the pause growing to its longest so that a stream that stays full costs a few wake-ups a second. False
// when the stream failed or the wait (where it has a deadline) has passed.
static bool AwaitRoom(int fd, int* pauseMs, const CBoundedWait& wait) {
    pollfd state = {fd, POLLOUT, 0};
    int polled;
    do {
        polled = poll(&state, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled < 0 || (state.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        return false;
    }
    const int leftMs = wait.LeftMs();
    const int sleepMs = leftMs < 0 ? *pauseMs : std::min(leftMs, *pauseMs);
    if (sleepMs == 0) {
        return false;
    }
    state.events = (state.revents & POLLOUT) != 0 ? 0 : POLLOUT;
    state.revents = 0;
    polled = poll(&state, 1, sleepMs);
    *pauseMs = std::min(*pauseMs * 2, kLongestRoomPauseMs);
    return (polled >= 0 || errno == EINTR) && (state.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

// Until fd says it has room, within the wait: false when it does not by then, or failed.
static bool AwaitWritable(int fd, const CBoundedWait& wait) {
    for (;;) {
        pollfd state = {fd, POLLOUT, 0};
        const int polled = poll(&state, 1, wait.LeftMs());
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        return polled == 1 && (state.revents & POLLOUT) != 0;
    }
}

// A stream socket takes part of a line when its send queue is nearly full, and an application's line written
// meanwhile lands in the middle; a line that fits the queue's free room goes in whole. So the writer's thread
// waits until it fits (where it can fit at all), or until the connection fails or the wait passes. file is
// fd's, or null where it could not be told.
static bool AwaitRoomForWhole(int fd, const struct stat* file, size_t size, const CBoundedWait& wait) {
    if (file == nullptr || !S_ISSOCK(file->st_mode) || !IsStreamSocket(fd)) {
        return true;
    }
    const size_t buffer = SendBuffer(fd);
    if (size > buffer / 2 || size <= WholePiece(fd, buffer)) {
        return true;
    }
    for (int pauseMs = 1; size > SocketRoom(fd, buffer);) {
        if (!AwaitRoom(fd, &pauseMs, wait)) {
            return wait.LeftMs() < 0;
        }
    }
    return true;
}

ssize_t WriteWholly(int fd, const char* data, size_t size, int waitMs) {
    const CBoundedWait wait(waitMs);
    const bool bounded = waitMs >= 0;
    struct stat file;
    const bool known = fstat(fd, &file) == 0;
    if (!AwaitRoomForWhole(fd, known ? &file : nullptr, size, wait)) {
        errno = EAGAIN;
        return -1;
    }
    // With a bound, a write is made only once the stream says it has room, and takes no more than that room
    // surely holds, so that the write itself does not wait for the reader: a socket is sent to without
    // waiting, and a pipe is given a page at a time (the room it says it has is a page), as a longer line
    // would fill it and wait in the middle.
    const bool socket = bounded && known && S_ISSOCK(file.st_mode);
    const size_t most = bounded && known && S_ISFIFO(file.st_mode) ? PIPE_BUF : size;
    CPipeSignalGuard guard;
    size_t done = 0;
    for (int pauseMs = 1; done < size;) {
        if (bounded && !AwaitWritable(fd, wait)) {
            errno = EAGAIN;
            break;
        }
        const size_t piece = std::min(size - done, most);
        const ssize_t written = socket ? send(fd, data + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL)
                                       : write(fd, data + done, piece);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A description the application made non-blocking: the line waits for room as on a blocking one.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitRoom(fd, &pauseMs, wait)) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            break;
        }
        done += static_cast<size_t>(written);
        pauseMs = 1;
    }
    return done > 0 ? static_cast<ssize_t>(done) : -1;
}

}  // namespace dravo_vbn
