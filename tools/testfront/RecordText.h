// Bounded copies between the fixed text members of records and strings; a received text need not end in a
// NUL.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace kesto_testfront {

// The member's text as a client reads it: at most its size minus one characters.
template <size_t N>
std::string TextOf(const char (&text)[N]) {
    return std::string(text, strnlen(text, N - 1));
}

// Cut to fit, the rest of the member zero.
template <size_t N>
void SetText(char (&to)[N], const std::string& from) {
    memset(to, 0, N);
    memcpy(to, from.data(), from.size() < N - 1 ? from.size() : N - 1);
}

}  // namespace kesto_testfront
