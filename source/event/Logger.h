// Logger interface and the standard-output logger installed as the process default.
#pragma once

#include "platform/ProcessLock.h"

namespace dravo_vbn {

class CLogger {
public:
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual ~CLogger() {}
};

// Writes each message to standard output and flushes it; writers are serialised.
class CStdLogger : public CLogger {
public:
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));

private:
    CProcessLock m_lock;
};

// The default logger, set up at load.
extern CLogger* g_pDefaultLogger;

void InstallStdLogger();

}  // namespace dravo_vbn
