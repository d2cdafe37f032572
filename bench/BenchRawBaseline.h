// The raw baseline: the same bytes from the same sender read by a plain recv (or SSL_read) loop, beside
// which the library's figures are measured.
#pragma once

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace kesto_bench {

const int kRawBufferSize = 1 << 18;

// A plain socket reading from a sender: the handshake, after which onHandshake runs, then total bulk bytes;
// each return's time goes to onRead with the bulk bytes received so far. With tls (a client context) a
// plain SSL_read loop over a TLS connection instead.
template <class TOnHandshake, class TOnRead>
bool RawReceive(int port, const std::string& handshake, size_t total, TOnHandshake onHandshake,
                TOnRead onRead, SSL_CTX* tls = nullptr) {
    const int fd = ConnectLoopback(port);
    if (fd < 0) {
        return false;
    }
    SSL* connection = tls != nullptr ? SSL_new(tls) : nullptr;
    if (tls != nullptr &&
        (connection == nullptr || SSL_set_fd(connection, fd) != 1 || SSL_connect(connection) != 1)) {
        SSL_free(connection);
        close(fd);
        return false;
    }
    std::vector<char> buffer(kRawBufferSize);
    size_t received = 0;
    const size_t expected = handshake.size() + total;
    while (received < expected) {
        if (received == handshake.size()) {
            onHandshake();
        }
        const ssize_t n = connection != nullptr
                              ? SSL_read(connection, buffer.data(), static_cast<int>(buffer.size()))
                              : recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            break;
        }
        received += static_cast<size_t>(n);
        if (received > handshake.size()) {
            onRead(NowNs(), received - handshake.size());
        }
    }
    SSL_free(connection);
    close(fd);
    return received == expected;
}

}  // namespace kesto_bench
