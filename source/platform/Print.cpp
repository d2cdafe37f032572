#include "platform/Print.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/PipeSignalGuard.h"

namespace dravo_vbn {

static void PrintTo(FILE* stream, const char* format, va_list arguments) {
    const int error = errno;
    {
        CPipeSignalGuard guard;
        // One lock over the line and its flush: another thread's line never lands inside it.
        flockfile(stream);
        vfprintf(stream, format, arguments);
        fflush(stream);
        funlockfile(stream);
    }
    errno = error;
}

void VPrint(const char* format, va_list arguments) {
    PrintTo(stdout, format, arguments);
}

void Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintTo(stdout, format, arguments);
    va_end(arguments);
}

void PrintToStandardError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    PrintTo(stderr, format, arguments);
    va_end(arguments);
}

}  // namespace dravo_vbn
