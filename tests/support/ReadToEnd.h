// Test helper: what a child process writes into a pipe, read until its last writer closes it or until it
// holds a text.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace dravo_vbn {
namespace test {

// Reads fd until its end and closes it.
inline std::string ReadToEnd(int fd) {
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    close(fd);
    return text;
}

// Reads from fd until it holds text or timeoutMs pass.
inline std::string ReadUntil(int fd, const std::string& text, int timeoutMs) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        char buffer[4096];
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

}  // namespace test
}  // namespace dravo_vbn
