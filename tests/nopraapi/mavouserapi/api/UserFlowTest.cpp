// Counter flows and their files: the one-line format, resuming from an existing file, and the stops for
// files that cannot be used.
#include "nopraapi/mavouserapi/UserFlow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "nopraapi/mavouserapi/api/ProcessFaults.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using mavo_test::CScratchDir;
using mavo_test::ReadFile;
using mavo_test::StdoutToStderr;

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(UserFlowTest, CountsIntoItsFile) {
    CScratchDir dir;
    CUserFlow flow(true);
    flow.Open("Private", dir.FlowPath().c_str(), true);
    const std::string file = dir.FlowPath() + "Private.con";
    EXPECT_EQ(ReadFile(file), "    0,         0\n");
    EXPECT_EQ(flow.Append("x", 1), 0);
    EXPECT_EQ(flow.Append("x", 1), 1);
    EXPECT_EQ(flow.GetCount(), 2);
    EXPECT_EQ(ReadFile(file), "    0,         2\n");
    EXPECT_TRUE(flow.Truncate(40));
    EXPECT_EQ(ReadFile(file), "    0,        40\n");
    flow.SetCommPhaseNo(3);
    EXPECT_EQ(flow.GetCount(), 0);
    EXPECT_EQ(ReadFile(file), "    3,         0\n");
    // The same phase again keeps the count.
    flow.Append("x", 1);
    flow.SetCommPhaseNo(3);
    EXPECT_EQ(flow.GetCount(), 1);
}

TEST(UserFlowTest, ResumesFromAnExistingFile) {
    CScratchDir dir;
    const std::string file = dir.FlowPath() + "User.con";
    WriteFile(file, "    3,        17\n");
    CUserFlow flow(true);
    flow.Open("User", dir.FlowPath().c_str(), true);
    EXPECT_EQ(flow.GetCommPhaseNo(), 3);
    EXPECT_EQ(flow.GetCount(), 17);
    EXPECT_EQ(ReadFile(file), "    3,        17\n");
}

TEST(UserFlowTest, UnreadableContentIsOverwritten) {
    CScratchDir dir;
    for (const char* content : {"", "garbage\n", "3;17\n", "99999999,1\n", "3,\n"}) {
        const std::string file = dir.FlowPath() + "Public.con";
        WriteFile(file, content);
        CUserFlow flow(true);
        flow.Open("Public", dir.FlowPath().c_str(), true);
        EXPECT_EQ(flow.GetCount(), 0) << content;
        EXPECT_EQ(ReadFile(file), "    0,         0\n") << content;
    }
}

// The counter file is in the folder the flow path names, as the resume file is: a separator is added where
// the path has none, and leading blanks are no part of it.
TEST(UserFlowTest, TheFileIsInTheFlowPathsFolder) {
    CScratchDir dir;
    ASSERT_EQ(0, mkdir((dir.Path() + "/pre").c_str(), 0700));
    const struct {
        std::string flowPath;
        std::string file;
    } cases[] = {
        {dir.Path() + "/pre", dir.Path() + "/pre/Private.con"},
        {"  " + dir.FlowPath(), dir.FlowPath() + "Private.con"},
    };
    for (const auto& c : cases) {
        CUserFlow flow(true);
        flow.Open("Private", c.flowPath.c_str(), false);
        EXPECT_EQ(ReadFile(c.file), "    0,         0\n") << c.flowPath;
    }
}

TEST(UserFlowTest, WithoutPersistingNoFileIsMade) {
    CScratchDir dir;
    CUserFlow flow(false);
    flow.Open("ForQuote", dir.FlowPath().c_str(), true);
    flow.Append("x", 1);
    EXPECT_EQ(flow.GetCount(), 1);
    EXPECT_TRUE(flow.Truncate(5));
    EXPECT_EQ(ReadFile(dir.FlowPath() + "ForQuote.con"), "");
}

// A counter file that can no longer be rewritten (here: a full disk) is told once by each flow, with the
// file and the system's reason; the count goes on.
TEST(UserFlowTest, FailedRewritesAreToldOncePerFlow) {
    CScratchDir dir;
    const std::string output = mavo_test::OutputOfChild([&] {
        CUserFlow first(true);
        CUserFlow second(true);
        first.Open("Private", dir.FlowPath().c_str(), true);
        second.Open("Public", dir.FlowPath().c_str(), true);
        mavo_test::LimitFileSize(true);
        for (CUserFlow* flow : {&first, &second}) {
            flow->Append("x", 1);
            flow->Append("x", 1);
            flow->SetCommPhaseNo(3);
            const bool truncated = flow->Truncate(7);
            printf("truncated %d count %d\n", truncated, flow->GetCount());
        }
    });
    const std::string reason = strerror(EFBIG);
    for (const char* name : {"Private.con", "Public.con"}) {
        const std::string file = dir.FlowPath() + name;
        EXPECT_EQ(mavo_test::LinesWith(output, {"Warning: ", file, reason}).size(), 1u) << output;
        EXPECT_EQ(mavo_test::LinesWith(output, {"report 4 ", file, reason}).size(), 1u) << output;
        EXPECT_EQ(ReadFile(file), "    0,         0\n");
    }
    EXPECT_EQ(mavo_test::LinesWith(output, {"truncated 0 count 7"}).size(), 2u) << output;
    EXPECT_EQ(mavo_test::LinesWith(output, {"child failed"}).size(), 0u) << output;
}

TEST(UserFlowDeathTest, UnusableFilesStopTheProcess) {
    CScratchDir dir;
    // A name the system refuses (one level longer than it allows) is not cut into another file's name.
    const std::string longPath = dir.FlowPath() + std::string(600, 'p');
    EXPECT_EXIT(StdoutToStderr(); CUserFlow(true).Open("Private", longPath.c_str(), true),
                                  testing::ExitedWithCode(1), "can not open CFlow file");
    EXPECT_EXIT(StdoutToStderr(); CUserFlow(true).Open("Private", "/dev/null/", true),
                                  testing::ExitedWithCode(1), "can not open CFlow file");
    CUserFlow flow(false);
    void* address = nullptr;
    char buffer[4];
    EXPECT_EXIT(StdoutToStderr();
                flow.GetAddress(0, &address), testing::ExitedWithCode(1), "Can't use this function");
    EXPECT_EXIT(StdoutToStderr();
                flow.Get(0, buffer, sizeof buffer), testing::ExitedWithCode(1), "Can't use this function");
}

}  // namespace
