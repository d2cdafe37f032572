#include "event/Logger.h"

#include <cstdarg>
#include <mutex>

#include "platform/NeverDestroyed.h"
#include "platform/Print.h"

namespace dravo_vbn {

CLogger* g_pDefaultLogger = nullptr;

void CStdLogger::Output(const char* format, ...) {
    std::lock_guard<CProcessLock> guard(m_lock);
    va_list args;
    va_start(args, format);
    VPrint(format, args);
    va_end(args);
}

// Never destroyed: a library thread may still write through it while the process exits.
void InstallStdLogger() {
    static CNeverDestroyed<CStdLogger> logger;
    g_pDefaultLogger = &logger.Get();
}

}  // namespace dravo_vbn
