// Creation of flow-path directories, and the stop of an API object whose flow path cannot be made.
#include "nopraapi/mavouserapi/FlowPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using mavo_test::CScratchDir;
using mavo_test::IsDirectory;

TEST(FlowPathTest, MakesEveryLevel) {
    CScratchDir dir;
    struct TCase {
        std::string flowPath;
        std::string deepest;
    };
    const TCase cases[] = {
        {dir.Path() + "/a/b/", dir.Path() + "/a/b"},     {dir.Path() + "/c/d", dir.Path() + "/c/d"},
        {dir.Path() + "\\e\\f\\", dir.Path() + "/e/f"},  {dir.Path() + "/g$h/", dir.Path() + "/g/h"},
        {"   " + dir.Path() + "/i/", dir.Path() + "/i"},
    };
    for (const TCase& c : cases) {
        EXPECT_TRUE(CreateFlowPath(c.flowPath.c_str())) << c.flowPath;
        EXPECT_TRUE(IsDirectory(c.deepest)) << c.flowPath;
    }
}

TEST(FlowPathTest, EmptyPathsMakeNothing) {
    EXPECT_TRUE(CreateFlowPath(""));
    EXPECT_TRUE(CreateFlowPath("    "));
    EXPECT_FALSE(CreateFlowPath(nullptr));
}

TEST(FlowPathTest, ExistingLevelsAreKept) {
    CScratchDir dir;
    const std::string path = dir.Path() + "/x/y/";
    ASSERT_TRUE(CreateFlowPath(path.c_str()));
    EXPECT_TRUE(CreateFlowPath(path.c_str()));
}

// Several objects (or processes) may make the same flow path at once; whoever loses a race to make a
// level still succeeds.
TEST(FlowPathTest, ConcurrentCreationSucceedsEverywhere) {
    CScratchDir dir;
    for (int round = 0; round < 20; round++) {
        const std::string path = dir.Path() + "/r" + std::to_string(round) + "/s/t/u/";
        std::vector<std::thread> threads;
        std::vector<char> results(8, 0);
        for (size_t i = 0; i < results.size(); i++) {
            threads.emplace_back([&, i] { results[i] = CreateFlowPath(path.c_str()); });
        }
        for (std::thread& t : threads) {
            t.join();
        }
        for (char result : results) {
            EXPECT_TRUE(result) << path;
        }
    }
}

// A flow path that names something other than a folder, at any level, is not made: no file could ever be
// written there.
TEST(FlowPathTest, AFileOnThePathFails) {
    CScratchDir dir;
    std::ofstream(dir.Path() + "/file") << "x";
    const std::string cases[] = {
        "/dev/null/flow/",       dir.Path() + "/file",      dir.Path() + "/file/",
        dir.Path() + "\\file\\", dir.Path() + "/file/sub/", dir.Path() + "$file$sub",
    };
    for (const std::string& flowPath : cases) {
        EXPECT_FALSE(CreateFlowPath(flowPath.c_str())) << flowPath;
    }
    EXPECT_EQ(mavo_test::ReadFile(dir.Path() + "/file"), "x");
}

TEST(FlowPathDeathTest, ObjectStopsWhenItsFlowPathCannotBeMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    mavo_test::InitOnce();
    EXPECT_EXIT(
        {
            mavo_test::StdoutToStderr();
            mavo_test::CEventLog log;
            new mavo_test::CProbeUserApi("/dev/null/flow/", "MduserApi", &log);
        },
        testing::ExitedWithCode(1), "create flow path \\[/dev/null/flow/\\] failed !");
}

TEST(FlowPathDeathTest, ObjectStopsWhenItsFlowPathIsAFile) {
    // The child shares the parent's scratch folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    mavo_test::InitOnce();
    CScratchDir dir;
    const std::string file = dir.Path() + "/file";
    std::ofstream(file) << "x";
    EXPECT_EXIT(
        {
            mavo_test::StdoutToStderr();
            mavo_test::CEventLog log;
            new mavo_test::CProbeUserApi(file, "MduserApi", &log);
        },
        testing::ExitedWithCode(1), "create flow path \\[" + file + "\\] failed !");
}

// The stop says why the system refused the flow path.
TEST(FlowPathDeathTest, TheStopSaysWhy) {
    // The child shares the parent's scratch folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    mavo_test::InitOnce();
    CScratchDir dir;
    std::ofstream(dir.Path() + "/file") << "x";
    ASSERT_EQ(0, symlink((dir.Path() + "/nowhere").c_str(), (dir.Path() + "/dangling").c_str()));
    const struct {
        std::string flowPath;
        int error;
    } cases[] = {
        {dir.Path() + "/file/md/", ENOTDIR},
        {dir.Path() + "/" + std::string(300, 'n') + "/", ENAMETOOLONG},
        {dir.Path() + "/dangling/", ENOENT},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                mavo_test::StdoutToStderr();
                mavo_test::CEventLog log;
                new mavo_test::CProbeUserApi(c.flowPath, "MduserApi", &log);
            },
            testing::ExitedWithCode(1),
            "create flow path \\[" + c.flowPath + "\\] failed ! " + strerror(c.error))
            << c.flowPath;
    }
}

}  // namespace
