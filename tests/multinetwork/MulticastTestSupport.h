// Test helper: a multicast group and port pair of this process on loopback, and plain sockets that send
// to it from a chosen port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "network/Channel.h"
#include "support/NetworkTestSupport.h"
#include "support/PrivateNetwork.h"

namespace dravo_vbn {
namespace test {

// A plain IPv4 datagram socket bound to host:port with address reuse on; multicast goes out on loopback.
inline int BindRaw(const char* host, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    struct in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool JoinOnLoopback(int fd, const std::string& group) {
    struct ip_mreq membership = {};
    inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

inline void SendRaw(int fd, const std::string& host, int port, const std::string& data) {
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
}

// Administratively scoped groups of this process, so suites running side by side never share one.
inline std::string TestGroup(int index) {
    const int pid = static_cast<int>(getpid());
    return "239.255." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(((pid & 0x7f) << 1) + index);
}

// The next datagram the channel delivers, skipping reads that found nothing (dropped datagrams);
// "<n>" for a failed read n, "<nothing>" when nothing came within the wait.
inline std::string Read(CChannel& channel) {
    char buffer[8192];
    for (int round = 0; round < 100 && WaitReadable(channel.GetId()); ++round) {
        int n = channel.Read(sizeof buffer, buffer);
        if (n != 0) {
            return n > 0 ? std::string(buffer, n) : "<" + std::to_string(n) + ">";
        }
    }
    return "<nothing>";
}

}  // namespace test
}  // namespace dravo_vbn
