/*
 * Formats a message into one complete string before handing it to the line writer, so a line is
 * never passed on in pieces. The public functions differ only in the stream and in how they
 * receive their arguments.
 */
#include "platform/Print.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/LineWriter.h"

namespace dravo_vbn {

// What a stop gives the streams to take the lines still kept.
static const int kStopDrainMs = 500;

static void PrintTo(int stream, const char* format, va_list arguments) {
    // Printing leaves the caller's errno as it was.
    const int error = errno;
    // The measuring pass uses up its argument list, so it works on a copy.
    va_list measuring;
    va_copy(measuring, arguments);
    const int size = vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    // Zero is an empty line and a negative size a formatting error: neither is written.
    if (size > 0) {
        // Room for the terminator: a line of 5 characters gets 6 bytes, then is cut back to 5.
        std::string line(static_cast<size_t>(size) + 1, '\0');
        vsnprintf(&line[0], line.size(), format, arguments);
        line.resize(static_cast<size_t>(size));
        CLineWriter::Get().Write(stream, line);
    }
    errno = error;
}

void VPrint(const char* format, va_list arguments) {
    PrintTo(STDOUT_FILENO, format, arguments);
}

void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintTo(STDOUT_FILENO, format, arguments);
    va_end(arguments);
}

void PrintToStandardError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintTo(STDERR_FILENO, format, arguments);
    va_end(arguments);
}

void FlushPrinted() {
    CLineWriter::Get().Drain(kStopDrainMs);
}

}  // namespace dravo_vbn
