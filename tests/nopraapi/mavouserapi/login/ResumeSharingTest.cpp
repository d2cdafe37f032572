// Saves of the resume file beside one another: objects and threads on one flow path, other processes on
// it, and a disk that stalls, each leaving the file whole with the last day asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/login/ResumeTestSupport.h"
#include "support/DiskSeam.h"
#include "support/ResumeSaves.h"

namespace {

using namespace resume_test;

class ResumeSharingTest : public CResumeFileTest {};

// Two objects on one flow path saving at the same moment never spoil each other's file: every save
// succeeds and the file is always one object's whole record.
TEST_F(ResumeSharingTest, ObjectsOnOnePathSaveAtTheSameTime) {
    CResumeInfo first;
    CResumeInfo second;
    Load(&first);
    Load(&second);
    first.Update("20240108", 4);
    second.Update("20240109", 5);
    std::atomic<int> failed{0};
    std::atomic<int> spoiled{0};
    auto saveOften = [&](CResumeInfo* record) {
        for (int i = 0; i < 300; i++) {
            failed += !record->Save();
            const std::string content = ReadFile(FileName());
            spoiled += content != "1,20240108,4\n" && content != "1,20240109,5\n";
        }
    };
    std::thread other(saveOften, &second);
    saveOften(&first);
    other.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(spoiled, 0);
    EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"});
}

// Saves take their turns, each with the record as it is at its turn: however saves and updates of several
// threads interleave, the file ends with the record's last day, and readers meanwhile see whole records.
TEST_F(ResumeSharingTest, SavesKeepTheLastDay) {
    CResumeInfo record;
    Load(&record);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
            int dataCenterID = 0;
            record.Get(tradingDay, &dataCenterID);
            torn +=
                tradingDay[0] != '\0' && std::to_string(dataCenterID) != std::string(tradingDay).substr(6);
        }
    });
    std::vector<std::thread> savers;
    for (int thread = 0; thread < 3; thread++) {
        savers.emplace_back([&, thread] {
            for (int day = 10 + thread; day < 28; day += 3) {
                char tradingDay[CResumeInfo::TRADING_DAY_SIZE] = {};
                memcpy(tradingDay, ("202401" + std::to_string(day)).c_str(), sizeof tradingDay - 1);
                record.Update(tradingDay, day);
                record.Save();
            }
        });
    }
    for (std::thread& saver : savers) {
        saver.join();
    }
    done = true;
    reader.join();
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    EXPECT_EQ(ReadFile(FileName()),
              "1," + std::string(tradingDay) + "," + std::to_string(dataCenterID) + "\n");
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"});
}

// A disk that stalls holds up neither a load nor an update: the record is there at once, and an object
// goes within about a second while its save waits; the save is made once the disk recovers.
TEST_F(ResumeSharingTest, SavesWaitForNoDisk) {
    const std::string output = OutputOfChild([&] {
        alarm(10);  // a load or update that waits for the disk ends the child as a failure
        std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(new dravo_vbn::test::CStalledDisk);
        {
            CResumeInfo record;
            Load(&record);
            record.Update("20240108", 4);
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
            int dataCenterID = 0;
            record.Get(tradingDay, &dataCenterID);
            printf("record [%s] %d\n", tradingDay, dataCenterID);
        }
        printf("gone\n");
        fflush(stdout);
        stall.reset();
        if (dravo_vbn::test::Await(8000, 5, [&] { return ReadFile(FileName()) == "1,20240108,4\n"; })) {
            printf("saved\n");
        }
    });
    EXPECT_EQ(LinesWith(output, {"record [20240108] 4"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"gone"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"saved"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
}

// The first record of a missing file goes into place only while the file is still missing: a day another
// process saved while that first save waited for the disk is kept, and is what the record then holds.
TEST_F(ResumeSharingTest, AFirstRecordReplacesNoFileSavedMeanwhile) {
    int ready[2];
    int go[2];
    ASSERT_EQ(0, pipe2(ready, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(new dravo_vbn::test::CStalledDisk);
        std::thread disk([&] {
            char byte = 1;
            dravo_vbn::test::Await(8000, 5, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
            if (write(ready[1], &byte, 1) == 1 && read(go[0], &byte, 1) == 1) {
                stall.reset();
            }
        });
        CResumeInfo record;
        Load(&record);
        disk.join();
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE] = {};
        int dataCenterID = 0;
        const bool found = dravo_vbn::test::Await(8000, 5, [&] {
            record.Get(tradingDay, &dataCenterID);
            return strcmp(tradingDay, "20240108") == 0 && dataCenterID == 4;
        });
        _exit(found ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    {
        CResumeInfo other;
        Load(&other);
        other.Update("20240108", 4);
        EXPECT_TRUE(other.Save());
    }
    EXPECT_EQ(1, write(go[1], &byte, 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) {
        close(fd);
    }
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the first record did not take the day found";
    EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"});
}

// The record a load makes of a missing file gives way to a day another object on the flow path asked to
// save, whether that save waits behind the file's first record, still being written, or failed and waits
// for its retry: the file ends with the day, which the next run reads and the second object holds.
TEST_F(ResumeSharingTest, ASecondObjectsFirstRecordKeepsTheDayOfTheFirst) {
    const struct {
        const char* name;
        bool failing;
    } cases[] = {{"first record still being written", false}, {"the day's save failed", true}};
    for (const auto& c : cases) {
        remove(FileName().c_str());
        const std::string output = OutputOfChild([&] {
            alarm(30);  // a save that never ends ends the child as a failure
            std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(
                c.failing ? nullptr : new dravo_vbn::test::CStalledDisk);
            std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(
                c.failing ? new dravo_vbn::test::CFailingDisk : nullptr);
            CResumeInfo first;
            Load(&first);
            if (stall != nullptr) {
                dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
            }
            first.Update("20240108", 4);
            if (failing != nullptr) {
                printf("saved %d\n", first.Save() ? 1 : 0);
            }
            CResumeInfo second;
            Load(&second);
            stall.reset();
            failing.reset();
            // Nothing more is asked: the saves asked for so far decide the file.
            if (dravo_vbn::test::Await(10000, 2, [&] { return ReadFile(FileName()) != ""; }) &&
                dravo_vbn::test::AwaitSavesAskedSoFar()) {
                printf("settled\n");
            }
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
            int dataCenterID = 0;
            second.Get(tradingDay, &dataCenterID);
            printf("second [%s] %d\n", tradingDay, dataCenterID);
        });
        EXPECT_EQ(LinesWith(output, {"settled"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"second [20240108] 4"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << c.name << "\n" << output;
        EXPECT_EQ(TradingDayOf(m_dir.FlowPath()), "20240108") << c.name;
    }
}

// A second object made on the path while the first one's day is being saved on a disk whose syncs fail:
// once the disk recovers the file holds the day, never the second object's first record, whether the
// folders' syncs fail too or only the files', and whichever object goes first.
TEST_F(ResumeSharingTest, ADayWhoseSaveFailedOutlivesASecondObjectsFirstRecord) {
    const struct {
        const char* name;
        dravo_vbn::test::EFailingSyncs failingSyncs;
        bool firstGoesFirst;
    } cases[] = {
        {"every sync fails, the first goes first", dravo_vbn::test::EFailingSyncs::All, true},
        {"every sync fails, the second goes first", dravo_vbn::test::EFailingSyncs::All, false},
        {"only the files' syncs fail, the first goes first", dravo_vbn::test::EFailingSyncs::OfFiles, true},
        {"only the files' syncs fail, the second goes first", dravo_vbn::test::EFailingSyncs::OfFiles, false},
    };
    for (const auto& c : cases) {
        remove(FileName().c_str());
        const std::string output = OutputOfChild([&] {
            alarm(30);  // a save that never ends ends the child as a failure
            std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(
                new dravo_vbn::test::CFailingDisk(c.failingSyncs));
            std::unique_ptr<CResumeInfo> first(new CResumeInfo);
            Load(first.get());
            printf("first record saved %d\n", first->Save() ? 1 : 0);
            // The day's save is being written when the second object comes, and fails after it came.
            std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(new dravo_vbn::test::CStalledDisk);
            first->Update("20240108", 4);
            dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
            std::unique_ptr<CResumeInfo> second(new CResumeInfo);
            Load(second.get());
            stall.reset();
            // Waited for as a probe: the second object asks for no save of its own.
            printf("tried %d\n", dravo_vbn::test::AwaitSavesAskedSoFar() ? 1 : 0);
            (c.firstGoesFirst ? first : second).reset();
            (c.firstGoesFirst ? second : first).reset();
            failing.reset();
            if (FileBecomes(FileName(), "1,20240108,4\n")) {
                printf("day kept\n");
            }
        });
        EXPECT_EQ(LinesWith(output, {"first record saved 0"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"tried 0"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"day kept"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << c.name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << c.name;
        EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"}) << c.name;
    }
}

}  // namespace
