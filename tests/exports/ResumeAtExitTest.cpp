// The trading day of a login reaches the resume file whichever way the application ends right after the
// reply: exit inside the callback, main returning without Release, or Release and then main returning;
// each run gets a new day from its front, on a folder with a resume file or a new one. A disk slower than
// exit waits for leaves the old file whole and the application told.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

// Generous: a sanitized process takes a while to load the library, and a long while on a loaded machine.
const int kChildMs = 60000;
const char kOldRecord[] = "1,20200101,1\n";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

struct TEndCase {
    const char* how;
    int fsyncMs;
    int runs;
    // A first run's folder, with no resume file: the object saves its first record before the day.
    bool newFolder;
};

std::string CaseName(const testing::TestParamInfo<TEndCase>& info) {
    std::string name = std::string(info.param.how) + "_fsync" + std::to_string(info.param.fsyncMs) + "ms" +
                       (info.param.newFolder ? "_newFolder" : "");
    for (char& c : name) {
        c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// How one run of the application went: its end, what it printed, the resume file and the folder.
struct TRun {
    std::string end;
    std::string output;
    std::string file;
    std::vector<std::string> entries;
};

TRun RunOnce(const TEndCase& c, const std::string& tradingDay) {
    dravo_vbn::test::CScratchDir scratch;
    const std::string file = scratch.FlowPath() + "MduserApiresume.con";
    if (!c.newFolder) {
        std::ofstream(file, std::ios::binary) << kOldRecord;
    }
    kesto_testfront::TTestFrontOptions options;
    options.tradingDay = tradingDay;
    kesto_testfront::CTestFront front(options);
    TRun run;
    if (front.Start(0) <= 0) {
        run.end = "no front";
        return run;
    }
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.end = "no pipe";
        return run;
    }
    dravo_vbn::test::CChildProcess child(
        KESTO_RESUME_APPLICATION, {c.how, scratch.FlowPath(), front.GetLocation(), std::to_string(c.fsyncMs)},
        kChildMs);
    child.Give(out[1], STDOUT_FILENO);
    const bool started = child.Start();
    close(out[1]);
    run.output = dravo_vbn::test::ReadToEnd(out[0], child.MsLeft());
    run.end = started ? child.End() : "not started";
    run.file = ReadFile(file);
    run.entries = Entries(scratch.Path());
    return run;
}

class ResumeAtExitTest : public testing::TestWithParam<TEndCase> {
protected:
    // A day no earlier run of this process was given.
    static std::string NextTradingDay() {
        static int s_nRun = 0;
        char day[16];
        snprintf(day, sizeof day, "2025%02d%02d", 1 + s_nRun / 28 % 12, 1 + s_nRun % 28);
        s_nRun++;
        return day;
    }
};

// On a normal disk, and on slow ones up to an fsync of 700 ms (a save then takes two, the file's and the
// folder's), the new day is on disk in every run, nothing of a save is left beside it, and exit says
// nothing: a first record still being written when the day comes costs no day.
TEST_P(ResumeAtExitTest, TheDayOfTheLastLoginIsKept) {
    int kept = 0;
    for (int i = 0; i < GetParam().runs; i++) {
        const std::string day = NextTradingDay();
        const TRun run = RunOnce(GetParam(), day);
        ASSERT_EQ("exit 0", run.end) << run.output;
        const bool dayKept = run.file == "1," + day + ",1\n";
        kept += dayKept;
        EXPECT_TRUE(dayKept) << "run " << i << ": [" << run.file << "]\n" << run.output;
        EXPECT_EQ(run.entries, std::vector<std::string>{"MduserApiresume.con"}) << "run " << i;
        EXPECT_EQ(std::string::npos, run.output.find("Warning: ")) << "run " << i << "\n" << run.output;
    }
    EXPECT_EQ(kept, GetParam().runs);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ResumeAtExitTest,
    testing::Values(TEndCase{"exit-in-callback", 0, 5, false}, TEndCase{"return", 0, 5, false},
                    TEndCase{"release-return", 0, 5, false}, TEndCase{"exit-in-callback", 200, 3, false},
                    TEndCase{"return", 200, 3, false}, TEndCase{"release-return", 200, 3, false},
                    TEndCase{"exit-in-callback", 700, 3, false}, TEndCase{"return", 300, 3, true},
                    TEndCase{"release-return", 700, 5, true}),
    CaseName);

class SlowDiskAtExitTest : public ResumeAtExitTest {};

// A save that takes longer than exit waits for leaves the old file whole, and exit says which file it
// did not wait for, and that its save was still being written; the process still ends with main's status.
// The file's sync alone outlasts Release's second and exit's two with room for a loaded machine.
TEST_P(SlowDiskAtExitTest, TheOldFileStaysWholeAndTheSaveLeftIsTold) {
    const TRun run = RunOnce(GetParam(), NextTradingDay());
    EXPECT_EQ("exit 0", run.end) << run.output;
    EXPECT_EQ(kOldRecord, run.file) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("could not wait for the resume file")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("the process ended during its save")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("MduserApiresume.con")) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Ends, SlowDiskAtExitTest,
                         testing::Values(TEndCase{"exit-in-callback", 6000, 1, false},
                                         TEndCase{"return", 6000, 1, false},
                                         TEndCase{"release-return", 6000, 1, false}),
                         CaseName);

}  // namespace
