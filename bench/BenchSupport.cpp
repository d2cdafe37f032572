/*
 * Gives the benchmark's threads their cores and its loopback connections their sockets. main reads
 * the pinning first, then records the starting processor set, and only after that may a thread be
 * pinned, since a negative core falls back on that set. Socket functions hand an open descriptor
 * to the caller, who closes it, or return -1.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Socket.h"

namespace kesto_bench {

bool Fail(const char* what) {
    fprintf(stderr, "bench_mdapi: %s\n", what);
    return false;
}

cpu_set_t g_StartCpus;

void PinThisThread(int cpu) {
    // A new thread inherits its creator's processor set, so a negative core has to put the
    // starting set back rather than do nothing.
    if (cpu < 0) {
        pthread_setaffinity_np(pthread_self(), sizeof g_StartCpus, &g_StartCpus);
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) {
        fprintf(stderr, "bench_mdapi: cannot pin a thread to core %d\n", cpu);
    }
}

bool ReadPinning(TPinning* pinning) {
    const char* text = getenv("KESTO_BENCH_CPUS");
    if (text == nullptr || text[0] == '\0') {
        return true;
    }
    // "2,3" gives sender 2 and api 3; "2" alone converts one number and is refused.
    if (sscanf(text, "%d,%d", &pinning->sender, &pinning->api) != 2 || pinning->sender < 0 ||
        pinning->api < 0) {
        return Fail("KESTO_BENCH_CPUS wants two core numbers, as in 2,3");
    }
    return true;
}

TPinning g_Pinning;

bool HasScratch(const CScratchDir& scratch) {
    // Fail returns false, so the message is printed only when the path is empty.
    return !scratch.Path().empty() || Fail("no scratch directory could be made");
}

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    dravo_vbn::SocketSetNoDelay(fd);
    return fd;
}

int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the memset, so bind lets the system choose one and getsockname
    // reads it back.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The one connection to listener, or -1 once stop is set.
int AcceptOne(int listener, const std::atomic<bool>& stop) {
    pollfd waiting = {listener, POLLIN, 0};
    while (!stop) {
        // The 10 ms timeout bounds how long a set stop goes unnoticed.
        if (poll(&waiting, 1, 10) > 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                dravo_vbn::SocketSetNoDelay(fd);
            }
            return fd;
        }
    }
    return -1;
}

bool SendAll(int fd, const char* data, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        // send may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kesto_bench
