#include "event/Logger.h"

#include <cstdarg>

#include "platform/Print.h"

namespace dravo_vbn {

CLogger* g_pDefaultLogger = nullptr;

void CStdLogger::Output(const char* format, ...) {
    CLockGuard guard(m_lock);
    va_list args;
    va_start(args, format);
    VPrint(format, args);
    va_end(args);
}

void InstallStdLogger() {
    static CStdLogger logger;
    g_pDefaultLogger = &logger;
}

}  // namespace dravo_vbn
