// Saves of the resume file beside one another: objects and threads on one flow path, other processes on
// it, and a disk that stalls, each leaving the file whole with the last day asked for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/login/ResumeTestSupport.h"
#include "support/DiskSeam.h"
#include "support/ResumeSaves.h"

namespace {

using namespace resume_test;

// ThreadSanitizer cannot follow a child that starts threads after a fork from a process with threads.
#if defined(__SANITIZE_THREAD__)
const bool kChildThreadsSupported = false;
#else
const bool kChildThreadsSupported = true;
#endif

class ResumeSharingTest : public CResumeFileTest {
protected:
    // The child's saves settled, and both the file and its second object hold the first object's day.
    void ExpectTheDayInTheFileAndTheSecond(const std::string& output) {
        EXPECT_EQ(LinesWith(output, {"settled"}).size(), 1u) << output;
        EXPECT_EQ(LinesWith(output, {"second [20240108] 4"}).size(), 1u) << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << output;
    }
};

// Says in the child's output what the record holds, for the test to compare.
void PrintRecord(const char* name, const CResumeInfo& record) {
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    printf("%s [%s] %d\n", name, tradingDay, dataCenterID);
}

// Runs each body in a child of its own, all at once, and gives what each printed (with "child failed" at
// the end where it did not end well). The caller starts no thread before: the children fork from none.
std::vector<std::string> OutputsOfChildrenAtOnce(const std::vector<std::function<void()>>& bodies,
                                                 const std::string& folder) {
    std::vector<pid_t> children;
    for (size_t i = 0; i < bodies.size(); i++) {
        const std::string output = folder + "/output." + std::to_string(i);
        fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            alarm(30);  // a case that never ends ends as a failure
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) != 1) {
                _exit(3);
            }
            close(fd);
            bodies[i]();
            fflush(stdout);
            exit(0);
        }
        children.push_back(child);
    }
    std::vector<std::string> outputs;
    for (size_t i = 0; i < children.size(); i++) {
        int status = 0;
        const bool ended = children[i] > 0 && waitpid(children[i], &status, 0) == children[i] &&
                           WIFEXITED(status) && WEXITSTATUS(status) == 0;
        outputs.push_back(ReadFile(folder + "/output." + std::to_string(i)) +
                          (ended ? "" : "child failed\n"));
    }
    return outputs;
}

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
            PrintRecord("second", second);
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

// The empty record a load makes of a file it cannot use (a garbage line, or the 0 bytes a crash or a full
// disk can leave) goes into place only while the file is still of no use: a second object made on the
// path while the first object's day is being saved, in this process, in another process or in a child
// forked after the login, never replaces that day, on a fast disk or a slow one; the second object of
// this process takes the day as its record.
TEST_F(ResumeSharingTest, AnUnusableFilesEmptyRecordReplacesNoDay) {
    enum EWhere { ThisProcess, AnotherProcess, ForkedChild };
    struct TCase {
        std::string name;
        std::string content;
        int syncMs;
        EWhere where;
        std::string flowPath;
    };
    std::vector<TCase> cases;
    for (const char* content : {"garbage\n", ""}) {
        for (int syncMs : {50, 700}) {
            for (EWhere where : {ThisProcess, AnotherProcess, ForkedChild}) {
                if (where == ForkedChild && !kChildThreadsSupported) {
                    continue;
                }
                TCase c{std::string(*content != '\0' ? "garbage" : "0 bytes") + ", fsync " +
                            std::to_string(syncMs) + " ms, " +
                            (where == ThisProcess      ? "this process"
                             : where == AnotherProcess ? "another process"
                                                       : "a forked child"),
                        content, syncMs, where, m_dir.Path() + "/case" + std::to_string(cases.size()) + "/"};
                ASSERT_EQ(0, mkdir(c.flowPath.c_str(), 0700));
                WriteFile(c.flowPath + "MduserApiresume.con", c.content);
                cases.push_back(c);
            }
        }
    }
    std::vector<std::function<void()>> bodies;
    for (const TCase& c : cases) {
        bodies.push_back([c] {
            int go[2];
            if (pipe2(go, O_CLOEXEC) != 0) {
                return;
            }
            dravo_vbn::test::CSlowDisk slow(c.syncMs);
            // Another process is one that has started no thread of the library when it forks.
            pid_t other = -1;
            if (c.where == AnotherProcess) {
                other = fork();
                if (other == 0) {
                    alarm(30);
                    char byte = 0;
                    if (read(go[0], &byte, 1) == 1) {
                        CResumeInfo record;
                        record.Load(c.flowPath.c_str(), "MduserApi", "resume.con");
                    }
                    exit(0);
                }
            }
            CResumeInfo first;
            first.Load(c.flowPath.c_str(), "MduserApi", "resume.con");
            // The login's reply comes once the empty record is on its way to the disk.
            dravo_vbn::test::Await(8000, 1, [] { return dravo_vbn::test::FileSyncsBegun() >= 1; });
            first.Update("20240108", 4);
            // The day's own sync: the unusable file is still in place until it ends. A child forked while the
            // writer's thread waits in it finds no lock of that thread's taken. (Missed on a machine too
            // loaded to look within the sync, the second object reads the day.)
            dravo_vbn::test::Await(3000, 1, [] {
                return dravo_vbn::test::FileSyncsBegun() >= 2 && dravo_vbn::test::CSlowDisk::Sleeping() > 0;
            });
            std::unique_ptr<CResumeInfo> second;
            if (c.where == ThisProcess) {
                second.reset(new CResumeInfo);
                second->Load(c.flowPath.c_str(), "MduserApi", "resume.con");
            } else if (c.where == AnotherProcess) {
                char byte = 1;
                if (write(go[1], &byte, 1) != 1) {
                    return;
                }
            } else {
                other = fork();
                if (other == 0) {
                    alarm(30);
                    {
                        CResumeInfo record;
                        record.Load(c.flowPath.c_str(), "MduserApi", "resume.con");
                    }
                    // Ended without exit's checks, which would count the parent's threads' memory as the
                    // child's.
                    _exit(dravo_vbn::test::AwaitSavesAskedSoFar() ? 0 : 4);
                }
            }
            int status = 0;
            if (other > 0 &&
                (waitpid(other, &status, 0) != other || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
                printf("the second process failed\n");
            }
            if (dravo_vbn::test::AwaitSavesAskedSoFar()) {
                printf("settled\n");
            }
            if (second != nullptr) {
                PrintRecord("second", *second);
            }
        });
    }
    const std::vector<std::string> outputs = OutputsOfChildrenAtOnce(bodies, m_dir.Path());
    for (size_t i = 0; i < cases.size(); i++) {
        const TCase& c = cases[i];
        const std::string& output = outputs[i];
        EXPECT_EQ(ReadFile(c.flowPath + "MduserApiresume.con"), "1,20240108,4\n") << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"settled"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 0u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"failed"}).size(), 0u) << c.name << "\n" << output;
        if (c.where == ThisProcess) {
            EXPECT_EQ(LinesWith(output, {"second [20240108] 4"}).size(), 1u) << c.name << "\n" << output;
        }
        EXPECT_EQ(Entries(c.flowPath), std::vector<std::string>{"MduserApiresume.con"}) << c.name;
    }
}

// The empty record of an unusable file whose save failed is made again only while the file is still of no
// use: once the disk recovers, the day another process saved meanwhile is kept, and is what the record
// then holds.
TEST_F(ResumeSharingTest, AnUnusableFilesEmptyRecordMadeAgainReplacesNoDay) {
    for (const char* content : {"garbage\n", ""}) {
        WriteFile(FileName(), content);
        const std::string output = OutputOfChild([&] {
            alarm(30);  // a save that never ends ends the child as a failure
            int go[2];
            if (pipe2(go, O_CLOEXEC) != 0) {
                return;
            }
            // Another process, with a disk that works.
            const pid_t other = fork();
            if (other == 0) {
                alarm(30);
                char byte = 0;
                if (read(go[0], &byte, 1) == 1) {
                    CResumeInfo record;
                    Load(&record);
                    record.Update("20240108", 4);
                    printf("other saved %d\n", record.Save() ? 1 : 0);
                }
                exit(0);
            }
            std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(
                new dravo_vbn::test::CFailingDisk(dravo_vbn::test::EFailingSyncs::OfFiles));
            CResumeInfo record;
            Load(&record);
            dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CFailingDisk::Failed() > 0; });
            char byte = 1;
            int status = 0;
            if (write(go[1], &byte, 1) != 1 || waitpid(other, &status, 0) != other) {
                return;
            }
            failing.reset();
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE] = {};
            int dataCenterID = 0;
            // Made again at a time of the writer's choosing: until the record takes the day or the file
            // loses it.
            dravo_vbn::test::Await(10000, 2, [&] {
                record.Get(tradingDay, &dataCenterID);
                return tradingDay[0] != '\0' || ReadFile(FileName()) == kEmptyRecord;
            });
            printf("record [%s] %d\n", tradingDay, dataCenterID);
        });
        const std::string name = *content != '\0' ? "garbage" : "0 bytes";
        EXPECT_EQ(LinesWith(output, {"other saved 1"}).size(), 1u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"record [20240108] 4"}).size(), 1u) << name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << name << "\n" << output;
        EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << name << "\n" << output;
        EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"}) << name;
    }
}

// A new folder's empty record whose file sync is under way when a login's day comes is given up before it
// takes the file's place: the folder's first sync already finds the day, the file never held "1,,0".
TEST_F(ResumeSharingTest, AFirstRecordGivesWayToADayBeforeItIsInPlace) {
    const std::string output = OutputOfChild([&] {
        alarm(20);  // a save that never ends ends the child as a failure
        dravo_vbn::test::CSlowDisk slow(100);
        std::string atFirstFolderSync = "no folder synced";
        dravo_vbn::test::AtNextFolderSync([&] {
            atFirstFolderSync = ReadFile(FileName());
            return 0;
        });
        CResumeInfo record;
        Load(&record);
        dravo_vbn::test::Await(8000, 1, [] { return dravo_vbn::test::CSlowDisk::Sleeping() > 0; });
        record.Update("20240108", 4);
        if (dravo_vbn::test::AwaitSavesAskedSoFar()) {
            printf("settled\n");
        }
        // One line: the record's line end is left out.
        printf("at the first folder sync [%s]\n",
               atFirstFolderSync.substr(0, atFirstFolderSync.find('\n')).c_str());
    });
    EXPECT_EQ(LinesWith(output, {"settled"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"at the first folder sync [1,20240108,4]"}).size(), 1u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << output;
}

// Objects that joined one empty record of a new folder, given up for a day one of them asked to save, are
// answered by that day's save, and each holds the day.
TEST_F(ResumeSharingTest, ObjectsOfAGivenUpFirstRecordTakeTheDayInItsPlace) {
    const std::string output = OutputOfChild([&] {
        alarm(20);  // a save that never ends ends the child as a failure
        dravo_vbn::test::CSlowDisk slow(200);
        // The writer is busy with a file of another path, so that both objects join one first record.
        dravo_vbn::test::CScratchDir otherPath;
        CResumeInfo busy;
        busy.Load(otherPath.FlowPath().c_str(), "MduserApi", "resume.con");
        dravo_vbn::test::Await(8000, 1, [] { return dravo_vbn::test::CSlowDisk::Sleeping() > 0; });
        CResumeInfo first;
        CResumeInfo second;
        Load(&first);
        Load(&second);
        // Their first record's own sync.
        dravo_vbn::test::Await(8000, 1, [] {
            return dravo_vbn::test::FileSyncsBegun() >= 2 && dravo_vbn::test::CSlowDisk::Sleeping() > 0;
        });
        first.Update("20240108", 4);
        if (dravo_vbn::test::AwaitSavesAskedSoFar()) {
            printf("settled\n");
        }
        PrintRecord("second", second);
    });
    ExpectTheDayInTheFileAndTheSecond(output);
}

// An object made on an unusable file while a day another object asked for still waits to be written joins
// that save, and holds the day once it is on disk.
TEST_F(ResumeSharingTest, AnObjectOnAnUnusableFileThatJoinsADaysSaveTakesTheDay) {
    WriteFile(FileName(), "garbage\n");
    const std::string output = OutputOfChild([&] {
        alarm(20);  // a save that never ends ends the child as a failure
        dravo_vbn::test::CSlowDisk slow(200);
        // The writer is busy with a file of another path, so that the day waits.
        dravo_vbn::test::CScratchDir otherPath;
        CResumeInfo busy;
        busy.Load(otherPath.FlowPath().c_str(), "MduserApi", "resume.con");
        dravo_vbn::test::Await(8000, 1, [] { return dravo_vbn::test::CSlowDisk::Sleeping() > 0; });
        CResumeInfo first;
        Load(&first);
        first.Update("20240108", 4);
        CResumeInfo second;
        Load(&second);
        if (dravo_vbn::test::AwaitSavesAskedSoFar()) {
            printf("settled\n");
        }
        PrintRecord("second", second);
    });
    ExpectTheDayInTheFileAndTheSecond(output);
}

// A day whose save failed while a newer day of another object on the path waited never replaces the newer
// one: once the disk works, the file holds the day asked for last.
TEST_F(ResumeSharingTest, AFailedOlderDayNeverReplacesANewerOneThatWaited) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(30);  // a save that never ends ends the child as a failure
        std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(new dravo_vbn::test::CStalledDisk);
        CResumeInfo first;
        CResumeInfo second;
        Load(&first);
        Load(&second);
        first.Update("20240108", 4);
        dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
        second.Update("20240109", 5);
        std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(
            new dravo_vbn::test::CFailingDisk(dravo_vbn::test::EFailingSyncs::OfFiles));
        stall.reset();
        dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CFailingDisk::Failed() > 0; });
        failing.reset();
        if (dravo_vbn::test::Await(10000, 2,
                                   [&] {
                                       const std::string content = ReadFile(FileName());
                                       return content == "1,20240108,4\n" || content == "1,20240109,5\n";
                                   }) &&
            dravo_vbn::test::AwaitSavesAskedSoFar()) {
            printf("settled\n");
        }
    });
    EXPECT_EQ(LinesWith(output, {"settled"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240109,5\n") << output;
}

// An object released while its day's save is being written, on a disk whose file syncs fail, leaves that
// day to the first record another object asked for meanwhile: once the disk works the file holds the day,
// never that first record nor an empty file.
TEST_F(ResumeSharingTest, AReleasedObjectsFailedDayOutlivesAFirstRecordThatWaited) {
    const std::string output = OutputOfChild([&] {
        alarm(30);  // a save that never ends ends the child as a failure
        std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(
            new dravo_vbn::test::CFailingDisk(dravo_vbn::test::EFailingSyncs::OfFiles));
        std::unique_ptr<CResumeInfo> first(new CResumeInfo);
        Load(first.get());
        printf("first record saved %d\n", first->Save() ? 1 : 0);
        std::unique_ptr<dravo_vbn::test::CStalledDisk> stall(new dravo_vbn::test::CStalledDisk);
        first->Update("20240108", 4);
        dravo_vbn::test::Await(8000, 2, [] { return dravo_vbn::test::CStalledDisk::Waiting() > 0; });
        CResumeInfo second;
        Load(&second);
        // Gone before its save failed: its day stays with the save.
        first.reset();
        const int failed = dravo_vbn::test::CFailingDisk::Failed();
        stall.reset();
        dravo_vbn::test::Await(8000, 2, [&] { return dravo_vbn::test::CFailingDisk::Failed() > failed; });
        failing.reset();
        if (FileBecomes(FileName(), "1,20240108,4\n")) {
            printf("day kept\n");
        }
    });
    EXPECT_EQ(LinesWith(output, {"first record saved 0"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"day kept"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n") << output;
}

}  // namespace
