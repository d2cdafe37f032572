// The resume file when the process ends: exit and fatal stops wait for saves within their bound and name
// what they leave, and a forked child waits for none of the parent's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "nopraapi/mavouserapi/login/ResumeTestSupport.h"
#include "support/DiskSeam.h"
#include "support/ResumeSaves.h"

namespace {

// A child forked while the parent's writer held memory on its stack finds it unreachable: no thread of
// the child owns it. That is no leak of the child's.
bool g_bParentsThreadsLeftMemory = false;

}  // namespace

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return g_bParentsThreadsLeftMemory ? 1 : 0;
}

namespace {

using namespace resume_test;

class ResumeEndTest : public CResumeFileTest {};

// A fatal stop, as exit does, gives a save still under way its time on a slow disk: the day is on disk.
TEST_F(ResumeEndTest, AFatalStopWaitsForAPendingSave) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        dravo_vbn::test::CSlowDisk slow(100);
        CResumeInfo record;
        Load(&record);
        record.Update("20240108", 4);
        EMERGENCY_EXIT("stop with a save pending");
    });
    EXPECT_EQ(LinesWith(output, {"stop with a save pending"}).size(), 1u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << output;
}

// An exit made on the writer's own thread, from inside the report of a failed save, cannot wait for that
// thread: it ends at once and says which save it leaves.
TEST_F(ResumeEndTest, AnExitFromInsideASavesReportEndsAtOnce) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(10);  // an exit that waits for ever ends the child as a failure
        // Made on the heap, so that the exit destroys none of them.
        struct CExitingSink : dravo_vbn::CReportSink {
            void Write(const char*, int, const char* line, int) override {
                printf("report %s\n", line);
                fflush(stdout);
                if (!exiting.exchange(true)) {
                    exit(0);
                }
            }
            std::atomic<bool> exiting{false};
        };
        static CExitingSink* sink = new CExitingSink;
        dravo_vbn::g_pReportSink = sink;
        static dravo_vbn::test::CFailingDisk* failing = new dravo_vbn::test::CFailingDisk;
        static CResumeInfo* record = new CResumeInfo;
        (void)failing;
        Load(record);
        record->Update("20240108", 4);
        pause();
    });
    EXPECT_EQ(LinesWith(output, {"report ", FileName(), strerror(EIO)}).size(), 1u) << output;
    EXPECT_EQ(
        LinesWith(output, {"Warning: ", FileName(), "the process ended before its save was done"}).size(), 1u)
        << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n");
}

// A child forked while a save of the parent's waits for the disk ends at once: its exit waits for nothing
// of the parent's.
TEST_F(ResumeEndTest, AForkedChildsExitWaitsForNoSaveOfTheParents) {
    std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(new dravo_vbn::test::CStalledDisk);
    CResumeInfo record;
    Load(&record);
    record.Update("20240108", 4);
    ASSERT_TRUE(
        dravo_vbn::test::Await(10000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; }));
    const std::string output = OutputOfChild([] {
        alarm(10);  // an exit that waits for ever ends the child as a failure
        g_bParentsThreadsLeftMemory = true;
        printf("child ends\n");
    });
    stall.reset();
    EXPECT_EQ(LinesWith(output, {"child ends"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 0u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n");
}

}  // namespace
