// Test helper: everything a child process writes into a pipe, read until its last writer closes it.
#pragma once

#include <unistd.h>

#include <cerrno>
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

}  // namespace test
}  // namespace dravo_vbn
