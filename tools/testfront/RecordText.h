// Texts for the fixed text members of records: bounded copies to and from strings (a received text need
// not end in a NUL), and the local time in a record's format.
#pragma once

#include <cstddef>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Clock.h"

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
