// Test support: temporary directories, files, command-line tools run without a shell, captured reports.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "event/EventMonitor.h"
#include "support/ScratchDir.h"

namespace crypt_test {

// A fresh scratch directory (support/ScratchDir.h), removed with everything in it; throws when none can be
// made.
class CTempDir {
public:
    CTempDir();

    std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }

private:
    dravo_vbn::test::CScratchDir m_dir;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// Runs argv[0] (found on PATH) with a fixed argument vector, standard input from /dev/null and standard
// output into stdoutPath (discarded when empty). Returns the exit status, or -1 when it did not exit.
int RunTool(const std::vector<std::string>& argv, const std::string& stdoutPath = std::string());

// Collects report lines while installed; can echo them to standard error for death tests.
class CReportCapture : public dravo_vbn::CReportSink {
public:
    CReportCapture();
    ~CReportCapture() override;

    void Write(const char* channel, int level, const char* line, int flag) override;
    std::vector<std::string> Lines();
    void EchoToStderr() { m_echo = true; }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    bool m_echo = false;
    dravo_vbn::CReportSink* m_previousSink;
    int m_previousLevel;
};

}  // namespace crypt_test
