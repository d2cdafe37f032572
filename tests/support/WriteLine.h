// Test helper: one line written whole to a pipe or socket, as a child reports a step to its parent.
#pragma once

#include <unistd.h>

#include <string>

namespace dravo_vbn {
namespace test {

// Gives up quietly when the reader has gone.
inline void WriteLine(int fd, const std::string& line) {
    const std::string text = line + "\n";
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n <= 0) {
            return;
        }
        written += static_cast<size_t>(n);
    }
}

}  // namespace test
}  // namespace dravo_vbn
