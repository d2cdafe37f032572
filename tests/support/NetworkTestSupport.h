// Test helpers shared by the network suites: waiting for a socket to become readable, the port a socket
// is bound to, a free pair of neighbouring ports, whether this machine has an IPv6 loopback, and a server
// made with fatal reports on stderr for death tests.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "event/EventMonitor.h"
#include "network/ServiceName.h"

namespace dravo_vbn {
namespace test {

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may be slow to
// bring.
const int kWaitMs = 20000;

inline bool WaitReadable(int fd, int timeoutMs = kWaitMs) {
    struct pollfd entry = {fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

inline int BoundPort(int fd) {
    struct sockaddr_in address = {};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port P below 65535 with P and P + 1 both free on this machine.
inline int FreePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        int first = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        bind(first, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        int port = BoundPort(first);
        int second = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_port = htons(static_cast<uint16_t>(port + 1));
        bool free =
            port < 65535 && bind(second, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
        close(first);
        close(second);
        if (free) {
            return port;
        }
    }
    return 0;
}

inline bool HasIPv6Loopback() {
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    struct sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Fatal channel errors only reach the report sink: show it where the death test looks.
struct CStderrSink : CReportSink {
    void Write(const char*, int, const char* line, int) override { fprintf(stderr, "%s", line); }
};

// Runs in the death test's child: a TServer made for location, its fatal reports on stderr.
template <class TServer>
void MakeServerWithReportsOnStderr(const std::string& location) {
    dup2(2, 1);
    static CStderrSink sink;
    g_pReportSink = &sink;
    g_nReportLevel = LOG_EMERGENCY;
    CServiceName name(location.c_str(), false);
    TServer server(&name);
}

}  // namespace test
}  // namespace dravo_vbn
