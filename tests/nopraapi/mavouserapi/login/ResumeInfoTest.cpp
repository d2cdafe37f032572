// The resume file: the record read back after a restart, every unusable file taken as the empty record
// and rewritten, the file replaced whole, and its name under the flow path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using mavo_test::CScratchDir;
using mavo_test::ReadFile;

const char kEmptyRecord[] = "1,,0\n";

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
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
        EXPECT_EQ(ReadFile(FileName()), kEmptyRecord) << "a new installation writes the empty record";
        record.Update("20240105", 3);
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
    EXPECT_FALSE(Exists(FileName() + ".tmp"));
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
        EXPECT_EQ(ReadFile(FileName()), kEmptyRecord) << content;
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
    ASSERT_EQ(0, remove(FileName().c_str()));
    record.Update("20240105", 3);
    EXPECT_FALSE(Exists(FileName())) << "the same trading day and data centre write nothing";
    record.Update("20240108", 3);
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

// A flow path without a separator gets one; an empty flow path names a file in the working directory.
TEST_F(ResumeInfoTest, FileNames) {
    CResumeInfo record;
    record.Load(m_dir.Path().c_str(), "TraderApi", "resume.con");
    EXPECT_EQ(record.GetFileName(), m_dir.Path() + "\\TraderApiresume.con");
    EXPECT_EQ(ReadFile(m_dir.Path() + "/TraderApiresume.con"), kEmptyRecord);

    char* previous = getcwd(nullptr, 0);
    ASSERT_EQ(0, chdir(m_dir.Path().c_str()));
    CResumeInfo inWorkingDirectory;
    inWorkingDirectory.Load("", "MduserApi", "resume.con");
    EXPECT_EQ(inWorkingDirectory.GetFileName(), "MduserApiresume.con");
    EXPECT_EQ(ReadFile(m_dir.Path() + "/MduserApiresume.con"), kEmptyRecord);
    ASSERT_EQ(0, chdir(previous));
    free(previous);
}

}  // namespace
