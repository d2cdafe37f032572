// The resume file: the record read back after a restart, every unusable file taken as the empty record
// and rewritten, the file replaced whole, its name under the flow path, and saves that fail told.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "nopraapi/mavouserapi/api/ProcessFaults.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "support/Await.h"
#include "support/DescriptorShortage.h"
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

using mavo_test::CScratchDir;
using mavo_test::LinesWith;
using mavo_test::OutputOfChild;
using mavo_test::ReadFile;

const char kEmptyRecord[] = "1,,0\n";

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The names in a folder other than "." and ".."; none when it cannot be read.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// A save that is made again at a time of the writer's choosing: true once the file holds content.
bool FileBecomes(const std::string& path, const std::string& content) {
    return dravo_vbn::test::Await(10000, 2, [&] { return ReadFile(path) == content; });
}

std::string TradingDayOf(const std::string& flowPath) {
    CResumeInfo record;
    record.Load(flowPath.c_str(), "MduserApi", "resume.con");
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    return tradingDay;
}

class ResumeInfoTest : public testing::Test {
protected:
    std::string FileName() const { return m_dir.FlowPath() + "MduserApiresume.con"; }
    // A record loaded from the flow path.
    void Load(CResumeInfo* record) const {
        record->Load(m_dir.FlowPath().c_str(), "MduserApi", "resume.con");
    }

    CScratchDir m_dir;
};

TEST_F(ResumeInfoTest, ARecordSurvivesARestart) {
    {
        CResumeInfo record;
        Load(&record);
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
        int dataCenterID = -1;
        record.Get(tradingDay, &dataCenterID);
        EXPECT_STREQ(tradingDay, "");
        EXPECT_EQ(dataCenterID, 0);
        EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
        EXPECT_EQ(ReadFile(FileName()), kEmptyRecord) << "a new installation writes the empty record";
        record.Update("20240105", 3);
        EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
        EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n");
    }
    CResumeInfo restarted;
    Load(&restarted);
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenter = -1;
    restarted.Get(tradingDay, &dataCenter);
    EXPECT_STREQ(tradingDay, "20240105");
    EXPECT_EQ(dataCenter, 3);
    EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n") << "a valid file is not rewritten";
    EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"})
        << "nothing else is left";
}

// Every file that is not one record line of version 1 is the empty record, and is replaced by it.
TEST_F(ResumeInfoTest, AnUnusableFileIsTheEmptyRecord) {
    const std::string cases[] = {
        "",
        "1,20240105,3\n\n",
        "1,20240105,3\n\r",
        "1,20240105,",
        "1,2024",
        "2,20240105,3\n",
        "1,20240105\n",
        "1,20240105,3,4\n",
        "1,20240105,3x\n",
        "one,20240105,3\n",
        "1,20240105,99999999999\n",
        "1,20240105,3\n1,20240106,4\n",
        std::string("1,2024\0,3\n", 10),
        std::string(150, '7'),
        "\"1,20240105,3\n",
        "\xff\xfe\x01\x02\n",
    };
    for (const std::string& content : cases) {
        WriteFile(FileName(), content);
        CResumeInfo record;
        Load(&record);
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
        int dataCenter = -1;
        record.Get(tradingDay, &dataCenter);
        EXPECT_STREQ(tradingDay, "") << content;
        EXPECT_EQ(dataCenter, 0) << content;
        EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
        EXPECT_EQ(ReadFile(FileName()), kEmptyRecord) << content;
    }
}

// Only a file that is not there is a missing one. A file that is there but cannot be read is told once, with
// the system's reason, and kept as it is (never waited on) until a login brings a day to save.
TEST_F(ResumeInfoTest, AFileThatCannotBeReadIsKept) {
    const std::string kept = "1,20250505,7\n";
    const struct {
        const char* name;
        std::function<void()> make;   // in the parent, on the file
        std::function<void()> fault;  // in the child, around Load
        const char* reason;
    } cases[] = {
        {"no read permission",
         [&] {
             WriteFile(FileName(), kept);
             chmod(FileName().c_str(), 0);
         },
         mavo_test::HonourPermissionBits, strerror(EACCES)},
        {"a FIFO in its place", [&] { ASSERT_EQ(0, mkfifo(FileName().c_str(), 0600)); }, [] {},
         "not a regular file"},
        {"no descriptor free", [&] { WriteFile(FileName(), kept); }, [] {}, strerror(EMFILE)},
    };
    for (const auto& c : cases) {
        remove(FileName().c_str());
        c.make();
        const bool shortage = std::string(c.name) == "no descriptor free";
        const std::string flowPath = m_dir.FlowPath();
        const std::string output = OutputOfChild([&] {
            alarm(10);  // a read that waits for ever ends the child as a failure
            c.fault();
            CResumeInfo record;
            {
                std::unique_ptr<dravo_vbn::test::CDescriptorShortage> full;
                if (shortage) {
                    // The sanitizer checks an object's type at its first call with a pipe of its own, which a
                    // full table would refuse: every call of a load and of a report is made once before it.
                    CResumeInfo().Load(flowPath.c_str(), "MduserApi", "resume.con");
                    dravo_vbn::g_EventMonitor.Report(dravo_vbn::LOG_DEBUG, "test", "before the shortage");
                    full.reset(new dravo_vbn::test::CDescriptorShortage);
                }
                record.Load(flowPath.c_str(), "MduserApi", "resume.con");
            }
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
            int dataCenterID = -1;
            record.Get(tradingDay, &dataCenterID);
            printf("record [%s] %d\n", tradingDay, dataCenterID);
        });
        struct stat info;
        ASSERT_EQ(0, lstat(FileName().c_str(), &info)) << c.name;
        if (!S_ISFIFO(info.st_mode)) {
            chmod(FileName().c_str(), 0600);
            EXPECT_EQ(ReadFile(FileName()), kept) << c.name << "\n" << output;
        }
        EXPECT_EQ(LinesWith(output, {"Warning: ", "could not read", FileName(), c.reason}).size(), 1u)
            << c.name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {"report 4 ", "could not read", FileName(), c.reason}).size(), 1u)
            << c.name << "\n"
            << output;
        EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"record [] 0"}).size(), 1u) << c.name << "\n" << output;
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << c.name << "\n" << output;
        EXPECT_TRUE(S_ISFIFO(info.st_mode) == (std::string(c.name) == "a FIFO in its place")) << c.name;

        // A login's day is saved in the file's place.
        const std::string saved = OutputOfChild([&] {
            alarm(10);
            CResumeInfo record;
            Load(&record);
            record.Update("20250506", 8);
        });
        if (lstat(FileName().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            ADD_FAILURE() << c.name << ": no regular file saved\n" << saved;
            continue;
        }
        EXPECT_EQ(ReadFile(FileName()), "1,20250506,8\n") << c.name << "\n" << saved;
    }
}

TEST_F(ResumeInfoTest, AcceptedLinesAndTheirRecords) {
    const struct {
        const char* content;
        const char* tradingDay;
        int dataCenter;
    } cases[] = {
        {"1,20240105,3\n", "20240105", 3},
        {"1,20240105,3\r\n", "20240105", 3},
        {"1,20240105,3", "20240105", 3},  // written by hand, without the final line end
        {"1,20240105,3\r", "20240105", 3},
        {"1,2024010599,-2\n", "20240105", -2},  // the trading day keeps its first eight characters
        {"1,,0\n", "", 0},
    };
    for (const auto& c : cases) {
        WriteFile(FileName(), c.content);
        CResumeInfo record;
        Load(&record);
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
        int dataCenter = -1;
        record.Get(tradingDay, &dataCenter);
        EXPECT_STREQ(tradingDay, c.tradingDay) << c.content;
        EXPECT_EQ(dataCenter, c.dataCenter) << c.content;
    }
}

TEST_F(ResumeInfoTest, OnlyAChangeRewritesTheFile) {
    CResumeInfo record;
    Load(&record);
    record.Update("20240105", 3);
    // Waits for every save the load and the update asked for, not for the first to show.
    ASSERT_TRUE(record.Save());
    ASSERT_EQ(ReadFile(FileName()), "1,20240105,3\n");
    ASSERT_EQ(0, remove(FileName().c_str()));
    record.Update("20240105", 3);
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    EXPECT_FALSE(Exists(FileName())) << "the same trading day and data centre write nothing";
    record.Update("20240108", 3);
    EXPECT_TRUE(record.Save());
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,3\n");
    // A received trading day is read no further than its member; one that fills it is not a day.
    const char unterminated[9] = {'2', '0', '2', '4', '0', '1', '0', '9', 'x'};
    record.Update(unterminated, 4);
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,3\n");
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    EXPECT_STREQ(tradingDay, "20240108");
    EXPECT_EQ(dataCenterID, 3);
}

TEST_F(ResumeInfoTest, AFileThatCannotBeWrittenLeavesTheRecord) {
    CResumeInfo record;
    record.Load((m_dir.FlowPath() + "missing/").c_str(), "MduserApi", "resume.con");
    EXPECT_FALSE(record.Save());
    record.Update("20240105", 3);
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    EXPECT_STREQ(tradingDay, "20240105");
    EXPECT_EQ(dataCenterID, 3);
}

// Where the surroundings refuse the file, every save fails: each object says so once, with the file and the
// system's reason, and leaves no temporary file behind; the length of the flow path refuses nothing. Each
// case ends with a new object on the same path.
TEST_F(ResumeInfoTest, FailedSavesAreToldOncePerObject) {
    const std::string dir = m_dir.Path();
    const std::string kept = "1,20240105,3\n";
    ASSERT_EQ(0, mkdir((dir + "/ro").c_str(), 0755));
    WriteFile(dir + "/ro/MduserApiresume.con", kept);
    ASSERT_EQ(0, chmod((dir + "/ro").c_str(), 0555));
    ASSERT_EQ(0, mkdir((dir + "/full").c_str(), 0755));
    WriteFile(dir + "/full/MduserApiresume.con", kept);
    WriteFile(dir + "/file", "");
    const std::string longPath = dir + "/" + std::string(110, 'l') + "/" + std::string(110, 'm') + "/";
    ASSERT_EQ(0, mkdir(longPath.substr(0, dir.size() + 111).c_str(), 0755));
    ASSERT_EQ(0, mkdir(longPath.c_str(), 0755));
    ASSERT_GE(longPath.size(), 240u);

    const struct {
        const char* name;
        std::string flowPath;
        std::function<void()> fault;  // in the child, before its objects are made
        int error;                    // 0: every save succeeds
        const char* dayFound;
    } cases[] = {
        {"read-only folder", dir + "/ro/", mavo_test::HonourPermissionBits, EACCES, "20240105"},
        {"full disk", dir + "/full/", [] { mavo_test::LimitFileSize(true); }, EFBIG, "20240105"},
        {"flow path under a file", dir + "/file/", [] {}, ENOTDIR, ""},
        {"long flow path", longPath, [] {}, 0, "20240109"},
    };
    for (const auto& c : cases) {
        const std::string output = OutputOfChild([&] {
            c.fault();
            for (int object = 0; object < 2; object++) {
                CResumeInfo record;
                record.Load(c.flowPath.c_str(), "MduserApi", "resume.con");
                record.Update("20240108", 4);
                record.Update("20240109", 5);
            }
        });
        const std::string file = c.flowPath + "MduserApiresume.con";
        if (c.error == 0) {
            EXPECT_EQ(LinesWith(output, {file}).size(), 0u) << c.name << "\n" << output;
        } else {
            const std::string reason = strerror(c.error);
            EXPECT_EQ(LinesWith(output, {"Warning: ", file, reason}).size(), 2u) << c.name << "\n" << output;
            EXPECT_EQ(LinesWith(output, {"report 4 ", file, reason}).size(), 2u) << c.name << "\n" << output;
        }
        EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << c.name << "\n" << output;
        for (const std::string& name : Entries(c.flowPath)) {
            EXPECT_EQ(name, "MduserApiresume.con") << c.name;
        }
        // In a child too: the next case forks from a process that has started no thread.
        const std::string found =
            OutputOfChild([&] { printf("day [%s]\n", TradingDayOf(c.flowPath).c_str()); });
        EXPECT_EQ(LinesWith(found, {"day [" + std::string(c.dayFound) + "]"}).size(), 1u) << c.name << found;
    }
    chmod((dir + "/ro").c_str(), 0755);
}

// A cause met again says nothing more; a new one is told.
TEST_F(ResumeInfoTest, EachCauseIsToldOnce) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        // Before the writer's thread starts, which keeps the permissions of the thread that starts it.
        mavo_test::HonourPermissionBits();
        CResumeInfo record;
        Load(&record);
        mavo_test::LimitFileSize(true);
        record.Update("20240108", 4);
        record.Update("20240109", 5);
        record.Save();
        // The folder refuses before the limit goes, so that no retry between them finds the disk working.
        chmod(m_dir.Path().c_str(), 0555);
        mavo_test::LimitFileSize(false);
        record.Update("20240110", 6);
        record.Update("20240111", 7);
    });
    chmod(m_dir.Path().c_str(), 0700);
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName()}).size(), 2u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EFBIG)}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EACCES)}).size(), 1u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n");
}

// A save that works ends an outage: the same cause met again later is a new outage, and is told again.
TEST_F(ResumeInfoTest, EachOutageIsTold) {
    const std::string output = OutputOfChild([&] {
        CResumeInfo record;
        Load(&record);
        const char days[][CResumeInfo::TRADING_DAY_SIZE] = {"20240108", "20240109"};
        for (const auto& day : days) {
            mavo_test::LimitFileSize(true);
            record.Update(day, 4);
            record.Update(day, 5);
            record.Save();
            mavo_test::LimitFileSize(false);
            printf("saved %d\n", record.Save() ? 1 : 0);
        }
    });
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EFBIG)}).size(), 2u) << output;
    EXPECT_EQ(LinesWith(output, {"saved 1"}).size(), 2u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240109,5\n");
}

// Two objects on one flow path saving at the same moment never spoil each other's file: every save
// succeeds and the file is always one object's whole record.
TEST_F(ResumeInfoTest, ObjectsOnOnePathSaveAtTheSameTime) {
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

// Saves killed half-way leave their temporary files, named after the resume file, a process id and a count.
// The next start clears them, whatever their number, also where every start has the same process id (the
// first process of a container), so that no save meets its own name taken; a temporary file that a live
// save still holds is left to it, and other files are never touched.
TEST_F(ResumeInfoTest, TemporaryFilesOfCrashedSavesAreCleared) {
    WriteFile(FileName(), "1,20240105,3\n");
    WriteFile(FileName() + ".old", "mine");
    WriteFile(FileName() + ".12.x", "mine too");
    const std::string held = FileName() + ".424242.0";
    WriteFile(held, "1,20240107,3\n");
    const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));  // as a save under way holds its own
    WriteFile(FileName() + ".424243.17", "1,20240106,3\n");
    const std::string output = OutputOfChild([&] {
        for (int count = 0; count < 300; count++) {
            WriteFile(FileName() + "." + std::to_string(getpid()) + "." + std::to_string(count), "1,2024");
        }
        CResumeInfo record;
        Load(&record);
        printf("saved %d\n", record.Save() ? 1 : 0);
        record.Update("20240108", 4);
    });
    close(holder);
    EXPECT_EQ(LinesWith(output, {"saved 1"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n");
    std::vector<std::string> left = Entries(m_dir.Path());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {"MduserApiresume.con", "MduserApiresume.con.12.x",
                                               "MduserApiresume.con.424242.0", "MduserApiresume.con.old"};
    EXPECT_EQ(left, expected);
}

// The flow path is read as the folder it names: leading blanks are no part of it.
TEST_F(ResumeInfoTest, LeadingBlanksOfTheFlowPathAreSkipped) {
    WriteFile(FileName(), "1,20240105,3\n");
    CResumeInfo record;
    record.Load(("  " + m_dir.FlowPath()).c_str(), "MduserApi", "resume.con");
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    EXPECT_STREQ(tradingDay, "20240105");
    record.Update("20240108", 4);
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n");
}

// A warning about a file whose name is near the system's limit still ends with the reason, and still names
// the file. (The name leaves room for the save's own file beside it.)
TEST_F(ResumeInfoTest, TheReasonOfAWarningIsNeverCut) {
    const size_t kNameLength = 4070;
    const std::string name = "MduserApiresume.con";
    std::string folder = m_dir.Path();
    while (kNameLength - folder.size() - 2 - name.size() > 255) {
        folder += "/" + std::string(200, 'd');
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700)) << folder.size();
    }
    folder += "/" + std::string(kNameLength - folder.size() - 2 - name.size(), 'e');
    ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
    const std::string flowPath = folder + "/";
    ASSERT_EQ((flowPath + name).size(), kNameLength);
    const std::string output = OutputOfChild([&] {
        mavo_test::LimitFileSize(true);
        CResumeInfo record;
        record.Load(flowPath.c_str(), "MduserApi", "resume.con");
        record.Update("20240108", 4);
    });
    const std::string ending = name + "]: " + strerror(EFBIG);
    for (const char* start : {"Warning: ", "report 4 "}) {
        const std::vector<std::string> lines = LinesWith(output, {start});
        ASSERT_EQ(lines.size(), 1u) << output;
        EXPECT_GE(lines[0].size(), ending.size());
        EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), ending.size())), ending);
        EXPECT_NE(lines[0].find(m_dir.Path()), std::string::npos) << lines[0];
    }
}

// Saves take their turns, each with the record as it is at its turn: however saves and updates of several
// threads interleave, the file ends with the record's last day, and readers meanwhile see whole records.
TEST_F(ResumeInfoTest, SavesKeepTheLastDay) {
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
TEST_F(ResumeInfoTest, SavesWaitForNoDisk) {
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

// A write that returns 0 with no error is a failed save, told once, the file kept.
TEST_F(ResumeInfoTest, AWriteThatMakesNoProgressIsAFailedSave) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(10);  // a save that never ends ends the child as a failure
        // The object goes before the seam does: its save is not made again on a disk that works.
        dravo_vbn::test::CWritesWithoutProgress seam;
        CResumeInfo record;
        Load(&record);
        record.Update("20240108", 4);
        record.Update("20240109", 5);
        printf("saved %d\n", record.Save() ? 1 : 0);
    });
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 1u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n");
}

// The first record of a missing file goes into place only while the file is still missing: a day another
// process saved while that first save waited for the disk is kept, and is what the record then holds.
TEST_F(ResumeInfoTest, AFirstRecordReplacesNoFileSavedMeanwhile) {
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

// A flow path without a separator gets one; an empty flow path names a file in the working directory.
TEST_F(ResumeInfoTest, FileNames) {
    CResumeInfo record;
    record.Load(m_dir.Path().c_str(), "TraderApi", "resume.con");
    EXPECT_EQ(record.GetFileName(), m_dir.Path() + "\\TraderApiresume.con");
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    EXPECT_EQ(ReadFile(m_dir.Path() + "/TraderApiresume.con"), kEmptyRecord);

    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
    CResumeInfo inWorkingDirectory;
    inWorkingDirectory.Load("", "MduserApi", "resume.con");
    EXPECT_EQ(inWorkingDirectory.GetFileName(), "MduserApiresume.con");
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    EXPECT_EQ(ReadFile(m_dir.Path() + "/MduserApiresume.con"), kEmptyRecord);
    ASSERT_EQ(0, chdir(previous));
    free(previous);
}

// A save that failed is made again once the disk works, with no further login: the file holds the last
// day, the outage was told once however often the save was tried meanwhile, and the next outage is told
// again.
TEST_F(ResumeInfoTest, AFailedSaveIsMadeAgainOnceTheDiskWorks) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(30);
        CResumeInfo record;
        Load(&record);
        const char days[][CResumeInfo::TRADING_DAY_SIZE] = {"20240108", "20240109"};
        for (const auto& day : days) {
            {
                dravo_vbn::test::CFailingDisk failing;
                const int before = dravo_vbn::test::CFailingDisk::Failed();
                record.Update(day, 4);
                printf("saved %d\n", record.Save() ? 1 : 0);
                if (dravo_vbn::test::Await(
                        10000, 5, [&] { return dravo_vbn::test::CFailingDisk::Failed() >= before + 3; })) {
                    printf("tried again\n");
                }
            }
            if (FileBecomes(FileName(), "1," + std::string(day) + ",4\n")) {
                printf("made again %s\n", day);
            }
        }
    });
    EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 2u) << output;
    EXPECT_EQ(LinesWith(output, {"tried again"}).size(), 2u) << output;
    EXPECT_EQ(LinesWith(output, {"made again 20240108"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"made again 20240109"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 2u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240109,4\n");
    EXPECT_EQ(Entries(m_dir.Path()), std::vector<std::string>{"MduserApiresume.con"});
}

// A fatal stop, as exit does, gives a save still under way its time on a slow disk: the day is on disk.
TEST_F(ResumeInfoTest, AFatalStopWaitsForAPendingSave) {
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
TEST_F(ResumeInfoTest, AnExitFromInsideASavesReportEndsAtOnce) {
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
TEST_F(ResumeInfoTest, AForkedChildsExitWaitsForNoSaveOfTheParents) {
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
