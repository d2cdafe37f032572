#include "platform/Socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>

#include "platform/AbandonedThread.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"
#include "platform/DescriptorGate.h"
#include "platform/ThreadStop.h"

namespace dravo_vbn {

static bool IsNothingNow(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// The byte count of a send or receive just made, or what its failure means to the caller.
static int TransferResult(ssize_t n) {
    if (n >= 0) {
        return static_cast<int>(n);
    }
    return IsNothingNow(errno) ? SOCKET_WOULD_BLOCK : SOCKET_FAILED;
}

int SocketOpen(int family, int type, int protocol) {
    CMakingDescriptors making;
    int fd = KeepAboveStandardStreams(socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol));
    return fd < 0 ? NO_SOCKET : fd;
}

bool SocketPair(int* first, int* second) {
    CMakingDescriptors making;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        *first = NO_SOCKET;
        *second = NO_SOCKET;
        return false;
    }
    *first = KeepAboveStandardStreams(fds[0]);
    *second = KeepAboveStandardStreams(fds[1]);
    if (*first < 0 || *second < 0) {
        const int error = errno;
        SocketClose(*first);
        SocketClose(*second);
        *first = NO_SOCKET;
        *second = NO_SOCKET;
        errno = error;
        return false;
    }
    return true;
}

int SocketAccept(int listener, struct sockaddr* address, socklen_t* length) {
    CMakingDescriptors making;
    int fd;
    do {
        fd = accept4(listener, address, length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    fd = KeepAboveStandardStreams(fd);
    return fd < 0 ? NO_SOCKET : fd;
}

bool SocketSetBlocking(int fd) {
    int flags;
    do {
        flags = fcntl(fd, F_GETFL);
    } while (flags < 0 && errno == EINTR);
    if (flags < 0) {
        return false;
    }
    flags &= ~O_NONBLOCK;
    int result;
    do {
        result = fcntl(fd, F_SETFL, flags);
    } while (result < 0 && errno == EINTR);
    return result == 0;
}

static bool SetIntOption(int fd, int level, int name) {
    int on = 1;
    return setsockopt(fd, level, name, &on, sizeof on) == 0;
}

bool SocketSetReuseAddress(int fd) {
    return SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR);
}

bool SocketSetNoDelay(int fd) {
    return SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY);
}

// The longest a wait goes without looking at the stop request of the calling thread's loop.
static const int kStopCheckMs = 100;

// poll() instead of select(): an fd_set cannot hold descriptors of 1024 and above.
static bool WaitFor(int fd, short events, int timeoutMs) {
    uint32_t start = MonotonicMs();
    for (;;) {
        if (IsThreadStopRequested()) {
            errno = ECANCELED;
            return false;
        }
        int elapsed = static_cast<int>(MonotonicMs() - start);
        int remaining = timeoutMs > elapsed ? timeoutMs - elapsed : 0;
        struct pollfd entry = {fd, events, 0};
        int ready = poll(&entry, 1, remaining < kStopCheckMs ? remaining : kStopCheckMs);
        if (ready > 0) {
            return (entry.revents & (events | POLLERR | POLLHUP)) != 0;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready == 0 && remaining <= kStopCheckMs) {
            errno = ETIMEDOUT;
            return false;
        }
    }
}

bool SocketWaitWritable(int fd, int timeoutMs) {
    return WaitFor(fd, POLLOUT, timeoutMs);
}

bool SocketWaitReadable(int fd, int timeoutMs) {
    return WaitFor(fd, POLLIN, timeoutMs);
}

bool SocketConnect(int fd, const struct sockaddr* address, socklen_t length, int timeoutMs) {
    if (connect(fd, address, length) != 0) {
        // EINTR leaves a non-blocking connect running, exactly as EINPROGRESS does.
        if (errno != EINPROGRESS && errno != EINTR) {
            return false;
        }
        if (!SocketWaitWritable(fd, timeoutMs)) {
            return false;
        }
        int error = 0;
        socklen_t errorLength = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0) {
            return false;
        }
        if (error != 0) {
            errno = error;
            return false;
        }
    }
    struct sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    return getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) == 0;
}

int SocketReceive(int fd, void* buffer, int size) {
    return TransferResult(recv(fd, buffer, static_cast<size_t>(size), 0));
}

int SocketReceiveFrom(int fd, void* buffer, int size, struct sockaddr* address, socklen_t* length) {
    return TransferResult(recvfrom(fd, buffer, static_cast<size_t>(size), MSG_TRUNC, address, length));
}

int SocketSend(int fd, const void* data, int length) {
    return TransferResult(send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
}

int SocketSendTo(int fd, const void* data, int length, const struct sockaddr* address,
                 socklen_t addressLength) {
    return TransferResult(
        sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL, address, addressLength));
}

int SocketLookUp(const char* host, const char* port, const struct addrinfo* hints,
                 struct addrinfo** results) {
    // A resolver that does not answer may hold the thread for as long as it likes: exit may go on
    // without it.
    CAbandonedThread::GoOut();
    int result;
    {
        CMakingDescriptors making;
        result = getaddrinfo(host, port, hints, results);
    }
    CAbandonedThread::ComeBack();
    return result;
}

void SocketClose(int fd) {
    if (fd != NO_SOCKET) {
        // Callers often close a socket they gave up and then report why: the reason stays in errno.
        const int error = errno;
        // Closing ends a connection only with its last descriptor, and a forked child may hold a copy of
        // this one: the peer is told the end first. A socket with no connection just refuses the shutdown.
        shutdown(fd, SHUT_RDWR);
        // Retrying close after EINTR could close a descriptor another thread has just been given.
        close(fd);
        errno = error;
    }
}

int SocketLastError() {
    return errno;
}

bool SockAddrToText(const struct sockaddr* address, char* text, int textSize, uint16_t* port) {
    char buffer[512];
    if (address->sa_family == AF_INET) {
        struct sockaddr_in v4;
        memcpy(&v4, address, sizeof v4);
        *port = ntohs(v4.sin_port);
        if (inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer) == nullptr) {
            return false;
        }
    } else if (address->sa_family == AF_INET6) {
        struct sockaddr_in6 v6;
        memcpy(&v6, address, sizeof v6);
        *port = ntohs(v6.sin6_port);
        if (inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer) == nullptr) {
            return false;
        }
    } else {
        return false;
    }
    const char* shown = buffer;
    if (address->sa_family == AF_INET6 && strchr(buffer, '.') != nullptr) {
        shown = strrchr(buffer, ':') + 1;
    }
    size_t length = strlen(shown);
    if (static_cast<int>(length) >= textSize) {
        return false;
    }
    memcpy(text, shown, length + 1);
    return true;
}

}  // namespace dravo_vbn
