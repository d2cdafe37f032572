// The resume file's record: read back after a restart, every unusable file taken as the empty record and
// rewritten, a file that cannot be read kept, the file's name under the flow path, and what crashed saves
// left cleared.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nopraapi/mavouserapi/login/ResumeTestSupport.h"
#include "support/DescriptorShortage.h"
#include "support/ResumeSaves.h"

namespace {

using namespace resume_test;

class ResumeRecordTest : public CResumeFileTest {};

TEST_F(ResumeRecordTest, ARecordSurvivesARestart) {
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
TEST_F(ResumeRecordTest, AnUnusableFileIsTheEmptyRecord) {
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

TEST_F(ResumeRecordTest, AcceptedLinesAndTheirRecords) {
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

TEST_F(ResumeRecordTest, OnlyAChangeRewritesTheFile) {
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

// Only a file that is not there is a missing one. A file that is there but cannot be read is told once, with
// the system's reason, and kept as it is (never waited on) until a login brings a day to save.
TEST_F(ResumeRecordTest, AFileThatCannotBeReadIsKept) {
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

// A flow path without a separator gets one; an empty flow path names a file in the working directory.
TEST_F(ResumeRecordTest, FileNames) {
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

// The flow path is read as the folder it names: leading blanks are no part of it.
TEST_F(ResumeRecordTest, LeadingBlanksOfTheFlowPathAreSkipped) {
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

// Saves killed half-way leave their temporary files, named after the resume file, a mark of the library's,
// a process id and a count. The next start clears them, whatever their number, also where every start has
// the same process id (the first process of a container), so that no save meets its own name taken; a
// temporary file that a live save still holds is left to it, and other files are never touched: a user's
// dated or numbered copy of the file among them, however like a process id and a count its name ends.
TEST_F(ResumeRecordTest, TemporaryFilesOfCrashedSavesAreCleared) {
    WriteFile(FileName(), "1,20240105,3\n");
    WriteFile(FileName() + ".old", "mine");
    WriteFile(FileName() + ".12.x", "mine too");
    WriteFile(FileName() + ".20230303.1", "1,20230303,1\n");
    WriteFile(FileName() + ".7.2", "1,20230307,1\n");
    const std::string held = FileName() + ".kesto-save.424242.0";
    WriteFile(held, "1,20240107,3\n");
    const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));  // as a save under way holds its own
    WriteFile(FileName() + ".kesto-save.424243.17", "1,20240106,3\n");
    const std::string output = OutputOfChild([&] {
        for (int count = 0; count < 300; count++) {
            WriteFile(FileName() + ".kesto-save." + std::to_string(getpid()) + "." + std::to_string(count),
                      "1,2024");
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
    const std::vector<std::string> expected = {"MduserApiresume.con",
                                               "MduserApiresume.con.12.x",
                                               "MduserApiresume.con.20230303.1",
                                               "MduserApiresume.con.7.2",
                                               "MduserApiresume.con.kesto-save.424242.0",
                                               "MduserApiresume.con.old"};
    EXPECT_EQ(left, expected);
}

}  // namespace
