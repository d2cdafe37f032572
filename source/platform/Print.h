// The library's one print step. A line goes out whole, from any thread, without raising SIGPIPE and
// without waiting: written at once when the stream takes it, else kept, within a bound, and written when
// the stream drains, or given up and counted, the count said in the next line that goes out. A line no
// reader takes is given up. None passes through the application's stdio buffers, so a child of fork never
// writes it again and exit never flushes half of one.
#pragma once

#include <cstdarg>

namespace dravo_vbn {

// To standard output; the format carries its own line end.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrint(const char* format, va_list arguments);
// To standard error, for the few lines that belong there.
void PrintToStandardError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For a process about to stop: a bounded wait for the streams to take the lines still kept.
void FlushPrinted();

}  // namespace dravo_vbn
