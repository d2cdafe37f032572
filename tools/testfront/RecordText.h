// Texts for the fixed text members of records: bounded copies to and from strings (a text as wide as its
// member has no NUL), and the local time in a record's format.
#pragma once

#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Clock.h"

namespace kesto_testfront {

// The member's text: up to its first NUL, or the whole member when it has none.
template <size_t N>
std::string TextOf(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

// The text's first N bytes, without a NUL when it is that long or longer; the rest of the member zero.
template <size_t N>
void SetText(char (&to)[N], const std::string& from) {
    memset(to, 0, N);
    memcpy(to, from.data(), from.size() < N ? from.size() : N);
}

// The local wall-clock time as strftime writes it in format; short formats only (dates, times of day).
inline std::string LocalTimeText(const char* format) {
    time_t seconds;
    int milliseconds;
    dravo_vbn::WallClock(&seconds, &milliseconds);
    struct tm local;
    dravo_vbn::LocalTime(seconds, &local);
    char text[16];
    strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace kesto_testfront
