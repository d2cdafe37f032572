// The resume file when the process ends: exit and fatal stops wait for saves within their bound and name
// what they leave, and a forked child waits for none of the parent's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nopraapi/mavouserapi/login/ResumeTestSupport.h"
#include "support/DiskSeam.h"
#include "support/ResumeSaves.h"

namespace {

// ThreadSanitizer cannot follow a child that starts threads after a fork from a process with threads.
#if defined(__SANITIZE_THREAD__)
const bool kChildThreadsSupported = false;
#else
const bool kChildThreadsSupported = true;
#endif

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

// Before the exit: released, or kept alive (as an application's object it never releases) through it.
void EndRecord(std::unique_ptr<CResumeInfo>* record, bool released) {
    if (released) {
        record->reset();
    } else {
        static CResumeInfo* const kept = record->release();
        (void)kept;
    }
}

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

// Exit during an outage tries the failed save once more and, when that fails too, names the file, whether
// its object still lives or was released.
TEST_F(ResumeEndTest, AnExitDuringAnOutageNamesTheFileItLeaves) {
    for (const bool released : {false, true}) {
        WriteFile(FileName(), "1,20240105,3\n");
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            // Made on the heap, so that the exit destroys neither.
            static dravo_vbn::test::CFailingDisk* failing = new dravo_vbn::test::CFailingDisk;
            (void)failing;
            std::unique_ptr<CResumeInfo> record(new CResumeInfo);
            Load(record.get());
            record->Update("20240108", 4);
            printf("saved %d\n", record->Save() ? 1 : 0);
            EndRecord(&record, released);
        });
        const char* name = released ? "released" : "live";
        EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 1u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << name << "\n"
                                                                                          << output;
        EXPECT_EQ(LinesWith(output, {"Warning: could not write the resume file", FileName(),
                                     "the process ended before its save was done"})
                      .size(),
                  1u)
            << name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n") << name;
    }
}

// Exit tries a save that waits for its retry once more at once: a disk that recovered just before the end,
// long before the retry was due, has the day, and exit says nothing, whether the object lives or went.
TEST_F(ResumeEndTest, AnExitTriesAWaitingRetryAtOnce) {
    for (const bool released : {false, true}) {
        WriteFile(FileName(), "1,20240105,3\n");
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(new dravo_vbn::test::CFailingDisk);
            std::unique_ptr<CResumeInfo> record(new CResumeInfo);
            Load(record.get());
            record->Update("20240108", 4);
            // Every failed try doubles the interval, up to two seconds: the retry is due long after the end.
            for (int i = 0; i < 4; i++) {
                printf("saved %d\n", record->Save() ? 1 : 0);
            }
            failing.reset();
            EndRecord(&record, released);
        });
        const char* name = released ? "released" : "live";
        EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 4u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << name << "\n"
                                                                                          << output;
        EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 1u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << name;
    }
}

// Once exit has told which files it leaves, no save starts, so that what it told stays true: a disk that
// works again right after the telling finishes the save it held, but the newer record the line named as
// not on disk is not written.
TEST_F(ResumeEndTest, NoSaveStartsOnceExitHasToldItsLines) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string file = FileName();
    const std::string output = OutputOfChild([&] {
        alarm(20);  // an exit that waits for ever ends the child as a failure
        // Made on the heap, so that the exit destroys none of them.
        struct CReleasingSink : dravo_vbn::CReportSink {
            void Write(const char*, int, const char* line, int) override {
                printf("report %s\n", line);
                fflush(stdout);
                if (stall != nullptr &&
                    strstr(line, "the process ended before its save was done") != nullptr) {
                    delete stall;
                    stall = nullptr;
                    // The save held ends at once; a newer one would follow at once.
                    dravo_vbn::test::Await(1000, 2, [&] { return ReadFile(file) == "1,20240109,5\n"; });
                    printf("file then [%s]\n", ReadFile(file).c_str());
                }
            }
            dravo_vbn::test::CStalledDisk* stall = nullptr;
            std::string file;
        };
        static CReleasingSink* sink = new CReleasingSink;
        sink->file = file;
        sink->stall = new dravo_vbn::test::CStalledDisk;
        dravo_vbn::g_pReportSink = sink;
        static CResumeInfo* record = new CResumeInfo;
        Load(record);
        record->Update("20240108", 4);
        dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
        record->Update("20240109", 5);
    });
    EXPECT_EQ(LinesWith(output, {"report ", FileName(), "the process ended before its save was done"}).size(),
              1u)
        << output;
    EXPECT_EQ(LinesWith(output, {"file then [1,20240108,4"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
}

// When only the folders' syncs fail, the saves' lines are in place: the outage is told once for the file
// however many objects save it, and exit says that the file holds its new line, its folder not synced.
TEST_F(ResumeEndTest, AnExitAfterFailedFolderSyncsSaysTheNewLineIsInPlace) {
    for (const int objects : {1, 4}) {
        WriteFile(FileName(), "1,20240105,3\n");
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            // Made on the heap, so that the exit destroys none of them.
            static dravo_vbn::test::CFailingDisk* failing =
                new dravo_vbn::test::CFailingDisk(dravo_vbn::test::EFailingSyncs::OfFolders);
            (void)failing;
            std::vector<CResumeInfo*> records;
            for (int i = 0; i < objects; i++) {
                records.push_back(new CResumeInfo);
                Load(records.back());
            }
            for (int i = 0; i < objects; i++) {
                const char day[CResumeInfo::TRADING_DAY_SIZE] = {
                    '2', '0', '2', '4', '0', '1', '1', static_cast<char>('0' + i), '\0'};
                records[i]->Update(day, 4);
            }
            for (CResumeInfo* record : records) {
                printf("saved %d\n", record->Save() ? 1 : 0);
            }
        });
        const std::string name = std::to_string(objects) + " objects";
        const std::string lastDay = "1,2024011" + std::to_string(objects - 1) + ",4\n";
        EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), static_cast<size_t>(objects)) << name << "\n"
                                                                                       << output;
        EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << name << "\n"
                                                                                          << output;
        EXPECT_EQ(LinesWith(output, {"Warning: could not sync the folder of the resume file", FileName(),
                                     "the file holds its new line"})
                      .size(),
                  1u)
            << name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 2u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), lastDay) << name;
    }
}

// Exit names each file it leaves once, and says only what is true of it: a save still being written may
// yet put its line in place, and a newer record behind it will not be.
TEST_F(ResumeEndTest, AnExitOnAStalledDiskNamesEachFileOnceAsItIs) {
    const struct {
        const char* name;
        bool newerRecord;
        const char* told;
    } cases[] = {
        {"a save being written", false, "the process ended during its save"},
        {"a newer record behind it", true, "the process ended before its save was done"},
    };
    for (const auto& c : cases) {
        WriteFile(FileName(), "1,20240105,3\n");
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            static dravo_vbn::test::CStalledDisk* stall = new dravo_vbn::test::CStalledDisk;
            (void)stall;
            static CResumeInfo* record = new CResumeInfo;
            Load(record);
            record->Update("20240108", 4);
            dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
            if (c.newerRecord) {
                record->Update("20240109", 5);
            }
        });
        EXPECT_EQ(LinesWith(output, {"Warning: ", FileName()}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), c.told}).size(), 1u) << c.name << "\n"
                                                                                   << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << c.name << "\n" << output;
    }
}

// A child forked while a save of the parent's waits for its retry never makes it, neither beside saves of
// its own nor at its exit, and names no file of the parent's; the parent makes it once its disk works.
TEST_F(ResumeEndTest, AForkedChildLeavesTheParentsRetriesToTheParent) {
    WriteFile(FileName(), "1,20240105,3\n");
    std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(new dravo_vbn::test::CFailingDisk);
    CResumeInfo record;
    Load(&record);
    record.Update("20240108", 4);
    for (const bool savesOfItsOwn : {false, true}) {
        if (savesOfItsOwn && !kChildThreadsSupported) {
            continue;
        }
        // Tried again just before each fork, so that the writer is waiting for the next retry at the fork
        // rather than allocating for one: a sanitizer's allocator would keep a lock it held then held in the
        // child for good.
        ASSERT_FALSE(record.Save());
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            g_bParentsThreadsLeftMemory = true;
            failing.reset();  // the child's disk works
            if (savesOfItsOwn) {
                printf("own saved %d\n", dravo_vbn::test::AwaitSavesAskedSoFar() ? 1 : 0);
            }
        });
        const char* name = savesOfItsOwn ? "with saves of its own" : "without";
        EXPECT_EQ(LinesWith(output, {"own saved 1"}).size(), savesOfItsOwn ? 1u : 0u) << name << "\n"
                                                                                      << output;
        EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n") << name;
    }
    failing.reset();
    EXPECT_TRUE(FileBecomes(FileName(), "1,20240108,4\n"));
}

// A new folder whose first record was given up for the day's save, or was never written, holds no file
// when that save fails or is not done by exit: exit's line says so, never that the file holds an earlier
// line, whether the outage began at once or just after the first record's sync, or the disk stalled with
// or without a login's day.
TEST_F(ResumeEndTest, AnExitOnANewFolderSaysThatNoFileIsThere) {
    enum EDisk { FailingAtOnce, FailingAfterTheFirstSync, Stalled };
    const char* const kNotDone = "could not write the resume file [";
    const char* const kNoneDone =
        "]: the process ended before its save was done: the file was missing when its object was made, and "
        "this process put none in its place";
    const struct {
        const char* name;
        EDisk disk;
        bool login;
        const char* told;
        const char* ending;
    } cases[] = {
        {"an outage from the start", FailingAtOnce, true, kNotDone, kNoneDone},
        {"an outage after the first record's sync", FailingAfterTheFirstSync, true, kNotDone, kNoneDone},
        {"a stalled disk and a day", Stalled, true, kNotDone, kNoneDone},
        {"a stalled disk and no day", Stalled, false, "could not wait for the resume file [",
         "]: the process ended during its save, which leaves either the file with its new line or, as when "
         "its object was made, no file"},
    };
    for (const auto& c : cases) {
        remove(FileName().c_str());
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            // Made on the heap, so that the exit destroys none of them.
            static dravo_vbn::test::CSlowDisk* slow = new dravo_vbn::test::CSlowDisk(100);
            static dravo_vbn::test::CFailingDisk* failing =
                c.disk == FailingAtOnce ? new dravo_vbn::test::CFailingDisk : nullptr;
            static dravo_vbn::test::CStalledDisk* stall =
                c.disk == Stalled ? new dravo_vbn::test::CStalledDisk : nullptr;
            (void)slow;
            (void)stall;
            static CResumeInfo* record = new CResumeInfo;
            Load(record);
            // The first record's sync is under way (past its failing), so the day's comes after it.
            dravo_vbn::test::Await(8000, 1, [&] {
                return c.disk == Stalled ? dravo_vbn::test::CStalledDisk::Waiting() > 0
                                         : dravo_vbn::test::CSlowDisk::Sleeping() > 0;
            });
            if (c.login) {
                record->Update("20240108", 4);
            }
            if (c.disk == FailingAfterTheFirstSync) {
                failing = new dravo_vbn::test::CFailingDisk;
                printf("saved %d\n", record->Save() ? 1 : 0);
            }
            (void)failing;
        });
        EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), "the process ended"}).size(), 1u)
            << c.name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {"Warning: ", c.told + FileName() + c.ending}).size(), 1u)
            << c.name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {"saved 1"}).size(), 0u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << c.name << "\n" << output;
        EXPECT_FALSE(Exists(FileName())) << c.name << "\n" << output;
    }
}

// A file that was missing when an object was made, but holds a line when the day's save fails, is named at
// exit as holding an earlier line, never as missing: where this process's first record went into place, and
// in a child forked while the parent's first record waited for a retry, made on the line another process
// put there meanwhile.
TEST_F(ResumeEndTest, AnExitNamesAFileFoundMissingThatHoldsALineAsHoldingAnEarlierOne) {
    const char* const kMissing = "the file was missing";
    for (const bool inAChild : {false, true}) {
        if (inAChild && !kChildThreadsSupported) {
            continue;
        }
        remove(FileName().c_str());
        std::unique_ptr<dravo_vbn::test::CFailingDisk> failing;
        std::unique_ptr<CResumeInfo> parents;
        std::unique_ptr<CResumeInfo> probe;
        std::string line = kEmptyRecord;
        if (inAChild) {
            failing.reset(new dravo_vbn::test::CFailingDisk);
            parents.reset(new CResumeInfo);
            Load(parents.get());
            // Its save, asked after the first record, fails once that record was tried: the writer then
            // waits for their retries at the fork.
            probe.reset(new CResumeInfo);
            probe->Load(m_dir.FlowPath().c_str(), "Probe", "resume.con");
            ASSERT_FALSE(probe->Save());
            line = "1,20240105,3\n";
            WriteFile(FileName(), line);
        }
        const std::string output = OutputOfChild([&] {
            alarm(10);  // an exit that waits for ever ends the child as a failure
            g_bParentsThreadsLeftMemory = inAChild;
            static CResumeInfo* record = new CResumeInfo;
            Load(record);
            if (!inAChild) {
                dravo_vbn::test::AwaitSavesAskedSoFar();
                static dravo_vbn::test::CFailingDisk* outage = new dravo_vbn::test::CFailingDisk;
                (void)outage;
            }
            record->Update("20240108", 4);
            printf("saved %d\n", record->Save() ? 1 : 0);
        });
        const char* name = inAChild ? "in a child" : "first record in place";
        EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 1u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"Warning: could not write the resume file [" + FileName() +
                                     "]: the process ended before its save was done"})
                      .size(),
                  1u)
            << name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {kMissing}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), line) << name;
        failing.reset();
        if (inAChild) {
            // The first record's retry finds the line in place and takes it.
            EXPECT_TRUE(dravo_vbn::test::Await(10000, 2, [&] {
                char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
                int dataCenterID = 0;
                parents->Get(tradingDay, &dataCenterID);
                return std::string(tradingDay) == "20240105";
            })) << name;
            EXPECT_TRUE(probe->Save()) << name;
        }
    }
}

// A save whose line went into place before its folder's sync failed, joined to a newer save of the same
// line whose own tries fail before the rename, still counts as in place: exit says that the file holds its
// new line, which it does.
TEST_F(ResumeEndTest, AJoinedSaveKeepsWhatWasInPlace) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(10);  // an exit that waits for ever ends the child as a failure
        // Made on the heap, so that the exit destroys none of them.
        static dravo_vbn::test::CStalledDisk* stall = new dravo_vbn::test::CStalledDisk;
        static dravo_vbn::test::CFailingDisk* failing = nullptr;
        static CResumeInfo* first = new CResumeInfo;
        static CResumeInfo* second = new CResumeInfo;
        Load(first);
        Load(second);
        first->Update("20240108", 4);
        dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
        second->Update("20240108", 4);
        // The first save's line goes into place; its folder's sync fails, and so does every file's after.
        dravo_vbn::test::AtNextFolderSync([] {
            failing = new dravo_vbn::test::CFailingDisk(dravo_vbn::test::EFailingSyncs::OfFiles);
            return EIO;
        });
        delete stall;
        dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CFailingDisk::Failed() > 0; });
        (void)failing;
    });
    EXPECT_EQ(LinesWith(output, {"Warning: could not sync the folder of the resume file", FileName(),
                                 "the file holds its new line"})
                  .size(),
              1u)
        << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), "the process ended"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n");
}

// A child forked during an outage the parent told tells its own saves' failures: what the parent told is
// not the child's.
TEST_F(ResumeEndTest, AForkedChildTellsItsOwnOutage) {
    if (!kChildThreadsSupported) {
        GTEST_SKIP() << "a child that starts threads after a fork from a process with threads";
    }
    WriteFile(FileName(), "1,20240105,3\n");
    std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(new dravo_vbn::test::CFailingDisk);
    CResumeInfo record;
    Load(&record);
    record.Update("20240108", 4);
    // Tried again just before the fork, so that the writer waits for its next retry at the fork.
    ASSERT_FALSE(record.Save());
    const std::string output = OutputOfChild([&] {
        alarm(10);  // an exit that waits for ever ends the child as a failure
        g_bParentsThreadsLeftMemory = true;
        CResumeInfo own;
        Load(&own);
        own.Update("20240109", 5);
        printf("own saved %d\n", own.Save() ? 1 : 0);
    });
    EXPECT_EQ(LinesWith(output, {"own saved 0"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    failing.reset();
    EXPECT_TRUE(FileBecomes(FileName(), "1,20240108,4\n"));
}

}  // namespace
