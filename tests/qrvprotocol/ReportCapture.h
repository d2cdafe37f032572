// Test helper: collects the event monitor's report lines while it is alive.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "event/EventMonitor.h"

namespace dravo_vbn {
namespace test {

class CReportCapture : public CReportSink {
public:
    CReportCapture() : m_previousSink(g_pReportSink), m_previousLevel(g_nReportLevel) {
        g_pReportSink = this;
        g_nReportLevel = LOG_DEBUG;
    }
    ~CReportCapture() override {
        g_pReportSink = m_previousSink;
        g_nReportLevel = m_previousLevel;
    }

    void Write(const char* /*channel*/, int /*level*/, const char* line, int /*flag*/) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.push_back(line);
    }

    // Number of lines that contain text.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        int n = 0;
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                n++;
            }
        }
        return n;
    }

    // The lines that contain text, in the order they were reported.
    std::vector<std::string> Lines(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> found;
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    CReportSink* m_previousSink;
    int m_previousLevel;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace test
}  // namespace dravo_vbn
