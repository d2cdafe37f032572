// Test helper: what a child process writes into a pipe, read until a text arrives or its last writer closes
// it, within a bound so that a child that hangs cannot hang the test.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace dravo_vbn {
namespace test {

// Reads fd until it holds text (with text empty, until its end) or timeoutMs pass; a negative timeoutMs
// waits without bound.
inline std::string ReadUntil(int fd, const std::string& text, int timeoutMs) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (text.empty() || data.find(text) == std::string::npos) {
        int waitMs = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            waitMs = static_cast<int>(left.count());
        }
        pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, waitMs);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled != 1) {
            break;
        }
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

// Reads fd until its end, or until timeoutMs pass when it is not negative, and closes it.
inline std::string ReadToEnd(int fd, int timeoutMs = -1) {
    std::string text = ReadUntil(fd, std::string(), timeoutMs);
    close(fd);
    return text;
}

}  // namespace test
}  // namespace dravo_vbn
