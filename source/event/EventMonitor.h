// Process-wide reporting path: levelled, categorised lines to an optional sink, and the fatal stops.
#pragma once

namespace dravo_vbn {

enum {
    LOG_NONE = 0,
    LOG_EMERGENCY = 1,
    LOG_CRITICAL = 2,
    LOG_ERROR = 3,
    LOG_WARNING = 4,
    LOG_INFO = 5,
    LOG_DEBUG = 6,
};

// Receiver of finished report lines; must accept concurrent calls.
class CReportSink {
public:
    virtual ~CReportSink() {}
    virtual void Write(const char* channel, int level, const char* line, int flag) = 0;
};

// Both are plain globals the library never changes: an embedding program may install a sink.
extern CReportSink* g_pReportSink;
extern int g_nReportLevel;

class IMonitorIndex {
public:
    virtual ~IMonitorIndex() {}
    virtual void Handle(int argument) = 0;
};

class CMonitorIndex : public IMonitorIndex {
public:
    void Handle(int) override {}
};

// The monitor every component reports through.
class CEventMonitor : public CMonitorIndex {
public:
    // Constant-initialised, so reports made by load-time set-up find the monitor ready.
    constexpr CEventMonitor(const char* first, const char* second, const char* third)
        : m_texts{first, second, third} {}

    void Report(int level, const char* category, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    const char* LevelName(int level) const;

private:
    // Given at construction and read by nothing in the library; kept so the monitor's layout stays whole.
    [[maybe_unused]] const char* m_texts[3];
};

// Never destroyed: threads of API objects still running while the process exits report through it.
extern CEventMonitor& g_EventMonitor;

// A message users must see and an embedding program may collect: formatted once, printed on standard output
// as prefix, the message and a line end (then flushed), and reported at level under category.
void PrintAndReport(int level, const char* category, const char* prefix, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

[[noreturn]] void EmergencyExit(const char* message, int line, const char* file);
[[noreturn]] void DesignError(const char* message, int line, const char* file);
[[noreturn]] void RuntimeError(const char* message, int line, const char* file);
[[noreturn]] void ChannelError(const char* message, int line, const char* file);

}  // namespace dravo_vbn

#define EMERGENCY_EXIT(message) ::dravo_vbn::EmergencyExit((message), __LINE__, __FILE__)
#define DESIGN_ERROR(message) ::dravo_vbn::DesignError((message), __LINE__, __FILE__)
#define RUNTIME_ERROR(message) ::dravo_vbn::RuntimeError((message), __LINE__, __FILE__)
#define CHANNEL_ERROR(message) ::dravo_vbn::ChannelError((message), __LINE__, __FILE__)
