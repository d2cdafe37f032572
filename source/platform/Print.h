// The library's one print step. A line goes out whole and flushed at once, so that a child of fork never
// writes it again, from any thread, and without raising SIGPIPE: a line no reader takes is given up.
#pragma once

#include <cstdarg>

namespace dravo_vbn {

// To standard output; the format carries its own line end.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrint(const char* format, va_list arguments);
// To standard error, for the few lines that belong there.
void PrintToStandardError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace dravo_vbn
