/*
 * Checks how reports are filtered, formatted and delivered, and how the fatal functions end the
 * process. A report passes through the global monitor to whatever sink `g_pReportSink` points at,
 * provided its level does not exceed `g_nReportLevel`. Both are process-wide, so a test that
 * changes them in this process puts them back. The fatal functions exit, so they run in death-test
 * children whose output is matched as text.
 */
#include "event/EventMonitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "event/Logger.h"
#include "support/CapturedStdout.h"

using namespace dravo_vbn;

namespace {

// Copies the text into strings, so a test can still read it after the reporting call has returned.
struct RecordingSink : CReportSink {
    std::vector<std::string> lines;
    std::vector<std::string> channels;
    void Write(const char* channel, int, const char* line, int) override {
        channels.push_back(channel);
        lines.push_back(line);
    }
};

// The sink is a member that goes with the fixture, so TearDown must clear the global pointer;
// WithoutSinkEveryReportIsDropped also asserts that it is null.
struct SinkInstalled : ::testing::Test {
    RecordingSink sink;
    void SetUp() override {
        g_pReportSink = &sink;
        g_nReportLevel = LOG_ERROR;
    }
    void TearDown() override {
        g_pReportSink = nullptr;
        g_nReportLevel = 0;
    }
};

}  // namespace

TEST(EventMonitor, WithoutSinkEveryReportIsDropped) {
    ASSERT_EQ(g_pReportSink, nullptr);
    // The widest threshold lets an emergency report through, which leaves the missing sink as the
    // only reason to drop it.
    g_nReportLevel = LOG_DEBUG;
    g_EventMonitor.Report(LOG_EMERGENCY, "vbn_frame", "%s", "nothing happens");
    g_nReportLevel = 0;
}

TEST_F(SinkInstalled, LevelAboveThresholdIsDroppedOthersReachTheSink) {
    g_EventMonitor.Report(LOG_INFO, "vbn_frame", "dropped %d", 1);
    g_EventMonitor.Report(LOG_ERROR, "Pipe", "kept %d", 2);
    ASSERT_EQ(sink.lines.size(), 1u);
    // The line is name, level number and message, separated by spaces; LOG_ERROR is 3.
    EXPECT_EQ(sink.lines[0], "Pipe 3 kept 2");
    EXPECT_EQ(sink.channels[0], "event");
}

// The limit covers the whole line, prefix included: "c 3 " takes 4 characters, so 4091 of the 5000
// x's remain.
TEST_F(SinkInstalled, LongLineIsCutTo4095Characters) {
    std::string big(5000, 'x');
    g_EventMonitor.Report(LOG_ERROR, "c", "%s", big.c_str());
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].size(), 4095u);
    EXPECT_EQ(sink.lines[0].substr(0, 4), "c 3 ");
}

TEST_F(SinkInstalled, PrintAndReportPrintsThePrefixedMessageAndReportsTheMessage) {
    testing::internal::CaptureStdout();
    PrintAndReport(LOG_ERROR, "Login", "Warning: ", "file [%s] not written: %s.", "a/b", "No space");
    PrintAndReport(LOG_INFO, "Login", "", "%d", 7);
    EXPECT_EQ(dravo_vbn::test::CapturedStdout(), "Warning: file [a/b] not written: No space.\n7\n");
    // Above the threshold it is still printed, and only the report is dropped.
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "Login 3 file [a/b] not written: No space.");
}

TEST(EventMonitor, LevelNamesInOrder) {
    const char* expected[] = {"LOG_NONE",    "LOG_EMERGENCY", "LOG_CRITICAL", "LOG_ERROR",
                              "LOG_WARNING", "LOG_INFO",      "LOG_DEBUG"};
    // The level doubles as the array index, so the constants must run from LOG_NONE = 0 to
    // LOG_DEBUG = 6 in the order of the names.
    for (int level = LOG_NONE; level <= LOG_DEBUG; ++level) {
        EXPECT_STREQ(g_EventMonitor.LevelName(level), expected[level]);
    }
}

// A sink that shows what the fatal path reported, written where a death test can see it.
struct StderrSink : CReportSink {
    // Adds no newline, so the patterns below show exactly which text carries one.
    void Write(const char*, int, const char* line, int) override { fprintf(stderr, "[sink]%s", line); }
};

TEST(FatalReportDeathTest, PrintedLinesAreExact) {
    // Standard output of the child is redirected to standard error so the matcher sees it.
    auto viaStderr = [](void (*fatal)(const char*, int, const char*)) {
        dup2(2, 1);
        static StderrSink sink;
        g_pReportSink = &sink;
        g_nReportLevel = LOG_EMERGENCY;
        fatal("Can not init socket", 7, "src/x.cpp");
    };
    // The call sits inside the macro's statement, so the redirection and the changed globals stay
    // in the child. The fatal report has level 1, which the LOG_EMERGENCY threshold still admits.
    EXPECT_EXIT(viaStderr(RuntimeError), ::testing::ExitedWithCode(1),
                "^RuntimeError:Can not init socket in line 7 of file src/x.cpp\n"
                "\\[sink\\]RuntimeError 1 Can not init socket in line 7 of file src/x.cpp$");
    EXPECT_EXIT(viaStderr(DesignError), ::testing::ExitedWithCode(1),
                "^DesignError:Can not init socket in line 7 of file src/x.cpp\n"
                "\\[sink\\]DesignError 1 Can not init socket in line 7 of file src/x.cpp$");
    // Here the pattern starts at the sink's text: nothing is printed ahead of the report, unlike
    // the two cases above.
    EXPECT_EXIT(viaStderr(EmergencyExit), ::testing::ExitedWithCode(1),
                "^\\[sink\\]EmergencyExit 1 :Can not init socket in line 7 of file src/x.cpp\n$");
    EXPECT_EXIT(viaStderr(ChannelError), ::testing::ExitedWithCode(1),
                "^\\[sink\\]ChannelError 1 Can not init socket in line 7 of file src/x.cpp\n$");
}

// The line number is matched as digits, so edits to this file do not break the test.
TEST(FatalReportDeathTest, MacroPassesLineAndFile) {
    EXPECT_EXIT(
        {
            dup2(2, 1);
            RUNTIME_ERROR("here");
        },
        ::testing::ExitedWithCode(1), "RuntimeError:here in line [0-9]+ of file .*EventMonitorTest.cpp");
}

TEST(StdLogger, WritesToStandardOutput) {
    InstallStdLogger();
    ASSERT_NE(g_pDefaultLogger, nullptr);
    testing::internal::CaptureStdout();
    g_pDefaultLogger->Output("value %d\n", 5);
    EXPECT_EQ(dravo_vbn::test::CapturedStdout(), "value 5\n");
}
