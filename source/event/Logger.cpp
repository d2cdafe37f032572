#include "event/Logger.h"

#include <cstdarg>
#include <cstdio>

namespace dravo_vbn {

CLogger* g_pDefaultLogger = nullptr;

void CStdLogger::Output(const char* format, ...) {
    CLockGuard guard(m_lock);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

void InstallStdLogger() {
    static CStdLogger logger;
    g_pDefaultLogger = &logger;
}

}  // namespace dravo_vbn
