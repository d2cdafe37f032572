// Test helper: a text split into its lines, for tests that read what a process printed.
#pragma once

#include <string>
#include <vector>

namespace dravo_vbn {
namespace test {

// The lines without their ends; a last one without its end is marked " (cut)".
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start) + " (cut)");
    }
    return lines;
}

}  // namespace test
}  // namespace dravo_vbn
