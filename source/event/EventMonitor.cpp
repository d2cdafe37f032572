#include "event/EventMonitor.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "platform/NeverDestroyed.h"
#include "platform/PipeSignalGuard.h"
#include "platform/Print.h"
#include "platform/StandardOutput.h"
#include "platform/StopWaits.h"

namespace dravo_vbn {

CReportSink* g_pReportSink = nullptr;
int g_nReportLevel = 0;

static const char* const kLevelNames[] = {"LOG_NONE",    "LOG_EMERGENCY", "LOG_CRITICAL", "LOG_ERROR",
                                          "LOG_WARNING", "LOG_INFO",      "LOG_DEBUG"};

static CNeverDestroyed<CEventMonitor> g_EventMonitorObject("", "", "");
CEventMonitor& g_EventMonitor = g_EventMonitorObject.Get();

const char* CEventMonitor::LevelName(int level) const {
    if (level < LOG_NONE || level > LOG_DEBUG) {
        return "";
    }
    return kLevelNames[level];
}

void CEventMonitor::Report(int level, const char* category, const char* format, ...) {
    CReportSink* sink = g_pReportSink;
    if (sink == nullptr || level > g_nReportLevel) {
        return;
    }
    char line[4096];
    int head = snprintf(line, sizeof line, "%s %d ", category, level);
    if (head < 0) {
        return;
    }
    if (head < static_cast<int>(sizeof line)) {
        va_list args;
        va_start(args, format);
        vsnprintf(line + head, sizeof line - head, format, args);
        va_end(args);
    }
    sink->Write("event", level, line, 0);
}

void PrintAndReport(int level, const char* category, const char* prefix, const char* format, ...) {
    char message[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    Print("%s%s\n", prefix, message);
    g_EventMonitor.Report(level, category, "%s", message);
}

// The application's buffered output goes out too, where that cannot wait: its stream a file, and no
// thread of its own in the middle of a write.
static void FlushApplicationStream(FILE* stream, int fd) {
    if (CStandardOutput::WaitsForNoReader(fd) && ftrylockfile(stream) == 0) {
        fflush_unlocked(stream);
        funlockfile(stream);
    }
}

// Nothing of the library may run after a fatal report, so no exit handlers and no destructors.
[[noreturn]] static void StopProcess() {
    {
        CPipeSignalGuard guard;
        FlushApplicationStream(stdout, STDOUT_FILENO);
        FlushApplicationStream(stderr, STDERR_FILENO);
    }
    _exit(1);
}

// Before a fatal report, pending side work and then the lines printed get a bounded chance to go out, so
// that a stop loses no more of them than exit does and a sink writing to the same stream does not come
// ahead of them.
static void FinishSideWork() {
    RunStopWaits();
    FlushPrinted();
}

void EmergencyExit(const char* message, int line, const char* file) {
    FinishSideWork();
    g_EventMonitor.Report(LOG_EMERGENCY, "EmergencyExit", ":%s in line %d of file %s\n", message, line, file);
    StopProcess();
}

[[noreturn]] static void PrintReportAndStop(const char* category, const char* message, int line,
                                            const char* file) {
    Print("%s:%s in line %d of file %s\n", category, message, line, file);
    FinishSideWork();
    g_EventMonitor.Report(LOG_EMERGENCY, category, "%s in line %d of file %s", message, line, file);
    StopProcess();
}

void DesignError(const char* message, int line, const char* file) {
    PrintReportAndStop("DesignError", message, line, file);
}

void RuntimeError(const char* message, int line, const char* file) {
    PrintReportAndStop("RuntimeError", message, line, file);
}

void ChannelError(const char* message, int line, const char* file) {
    FinishSideWork();
    g_EventMonitor.Report(LOG_EMERGENCY, "ChannelError", "%s in line %d of file %s\n", message, line, file);
    StopProcess();
}

}  // namespace dravo_vbn
