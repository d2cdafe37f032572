// Test helper: plain POSIX sockets on loopback, written without the library's channel classes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace dravo_vbn {
namespace test {

// A socket bound to an ephemeral loopback port; listening only when asked, so that a connect to a
// port that is bound but not listening is refused at once.
class CLoopbackPort {
public:
    explicit CLoopbackPort(bool listening) : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_port(0) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        if (listening) {
            listen(m_fd, 8);
        }
    }
    ~CLoopbackPort() { close(m_fd); }
    CLoopbackPort(const CLoopbackPort&) = delete;
    CLoopbackPort& operator=(const CLoopbackPort&) = delete;

    int Port() const { return m_port; }
    std::string Location() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }

    // The accepted socket, or -1 when none arrives within timeoutMs.
    int Accept(int timeoutMs) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            return -1;
        }
        return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd;
    int m_port;
};

// Reads exactly length bytes within timeoutMs; returns what arrived.
inline std::string ReadExactly(int fd, size_t length, int timeoutMs) {
    std::string data;
    char buffer[8192];
    while (data.size() < length) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) {
            break;
        }
        size_t want = length - data.size();
        ssize_t n = recv(fd, buffer, want < sizeof buffer ? want : sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

inline bool WriteAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace test
}  // namespace dravo_vbn
