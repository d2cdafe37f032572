// Saves of the resume file that fail: told once per cause and outage with the system's reason, the record
// kept, and the save made again once the disk works.
#include <gtest/gtest.h>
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
#include "support/DiskSeam.h"
#include "support/ResumeSaves.h"

namespace {

using namespace resume_test;

class ResumeFailureTest : public CResumeFileTest {};

TEST_F(ResumeFailureTest, AFileThatCannotBeWrittenLeavesTheRecord) {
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

// Where the surroundings refuse the file, every save fails: it is said once for the file, with the system's
// reason, however many objects save it in the outage, and no temporary file is left behind; the length of
// the flow path refuses nothing. Each case ends with a new object on the same path.
TEST_F(ResumeFailureTest, FailedSavesAreToldOncePerFile) {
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
            EXPECT_EQ(LinesWith(output, {"Warning: ", file, reason}).size(), 1u) << c.name << "\n" << output;
            EXPECT_EQ(LinesWith(output, {"report 4 ", file, reason}).size(), 1u) << c.name << "\n" << output;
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

// A cause met again says nothing more; a new one is told. The exit then names the file, whose last day it
// could not save.
TEST_F(ResumeFailureTest, EachCauseIsToldOnce) {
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
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName()}).size(), 3u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EFBIG)}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EACCES)}).size(), 1u) << output;
    EXPECT_EQ(
        LinesWith(output, {"Warning: ", FileName(), "the process ended before its save was done"}).size(), 1u)
        << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n");
}

// A save that works ends an outage: the same cause met again later is a new outage, and is told again.
TEST_F(ResumeFailureTest, EachOutageIsTold) {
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

// A warning about a file whose name is near the system's limit still ends with the reason, and still names
// the file: the save's failure and the exit's line that follows it, which says that the new folder was
// left with no file. (The name leaves room for the save's own file beside it.)
TEST_F(ResumeFailureTest, TheReasonOfAWarningIsNeverCut) {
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
    const std::string endings[] = {
        name + "]: " + strerror(EFBIG),
        name +
            "]: the process ended before its save was done: the file was missing when "
            "its object was made, and this process put none in its place"};
    for (const char* start : {"Warning: ", "report 4 "}) {
        const std::vector<std::string> lines = LinesWith(output, {start});
        ASSERT_EQ(lines.size(), 2u) << output;
        for (size_t i = 0; i < lines.size(); i++) {
            EXPECT_GE(lines[i].size(), endings[i].size());
            EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), endings[i].size())),
                      endings[i]);
            EXPECT_NE(lines[i].find(m_dir.Path()), std::string::npos) << lines[i];
        }
    }
}

// A write that returns 0 with no error is a failed save, told once, the file kept; the exit names the file.
TEST_F(ResumeFailureTest, AWriteThatMakesNoProgressIsAFailedSave) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(10);  // a save that never ends ends the child as a failure
        // Made on the heap and kept to the end: the save's retry at exit meets it too.
        static dravo_vbn::test::CWritesWithoutProgress* seam = new dravo_vbn::test::CWritesWithoutProgress;
        (void)seam;
        CResumeInfo record;
        Load(&record);
        record.Update("20240108", 4);
        record.Update("20240109", 5);
        printf("saved %d\n", record.Save() ? 1 : 0);
    });
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << output;
    EXPECT_EQ(
        LinesWith(output, {"Warning: ", FileName(), "the process ended before its save was done"}).size(), 1u)
        << output;
    EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 2u) << output;
    EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 1u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240105,3\n");
}

// A save that failed is made again once the disk works, with no further login: the file holds the last
// day, the outage was told once however often the save was tried meanwhile, and the next outage is told
// again.
TEST_F(ResumeFailureTest, AFailedSaveIsMadeAgainOnceTheDiskWorks) {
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
            // The file shows the day before the save is done (the folder is synced after): the next outage
            // begins once it is.
            if (FileBecomes(FileName(), "1," + std::string(day) + ",4\n") &&
                dravo_vbn::test::AwaitSavesAskedSoFar()) {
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

// An object released while its save fails leaves its last record to the writer, which makes it once the
// disk works, while the process lives; the release waits for no outage, and the next object on the path
// reads the day.
TEST_F(ResumeFailureTest, AReleasedObjectsDayIsSavedOnceTheDiskWorks) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(30);  // a release that waits for the outage ends the child as a failure
        std::unique_ptr<dravo_vbn::test::CFailingDisk> failing(new dravo_vbn::test::CFailingDisk);
        {
            CResumeInfo record;
            Load(&record);
            record.Update("20240108", 4);
            printf("saved %d\n", record.Save() ? 1 : 0);
        }
        failing.reset();
        if (FileBecomes(FileName(), "1,20240108,4\n")) {
            printf("made again\n");
        }
        printf("next [%s]\n", TradingDayOf(m_dir.FlowPath()).c_str());
    });
    EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"made again"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"next [20240108]"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: "}).size(), 1u) << "nothing is left at exit\n" << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240108,4\n");
}

// A file's failure notice lives as long as any save of the file waits: a save that works while a newer
// one waits does not make the outage that follows told once per save.
TEST_F(ResumeFailureTest, AnOutageAfterAWorkingSaveIsToldOnce) {
    WriteFile(FileName(), "1,20240105,3\n");
    const std::string output = OutputOfChild([&] {
        alarm(20);  // a save that never ends ends the child as a failure
        // Made on the heap, so that the exit destroys none of them.
        static dravo_vbn::test::CSlowDisk* slow = new dravo_vbn::test::CSlowDisk(200);
        static dravo_vbn::test::CFailingDisk* failing = nullptr;
        (void)slow;
        CResumeInfo record;
        Load(&record);
        record.Update("20240108", 4);
        dravo_vbn::test::Await(8000, 1, [] { return dravo_vbn::test::CSlowDisk::Sleeping() > 0; });
        record.Update("20240109", 5);
        // The first save works; the second is under way when every folder sync starts to fail, and a third
        // is asked meanwhile.
        dravo_vbn::test::Await(8000, 1, [] {
            return dravo_vbn::test::FileSyncsBegun() >= 2 && dravo_vbn::test::CSlowDisk::Sleeping() > 0;
        });
        failing = new dravo_vbn::test::CFailingDisk(dravo_vbn::test::EFailingSyncs::OfFolders);
        record.Update("20240110", 6);
        printf("saved %d\n", record.Save() ? 1 : 0);
        (void)failing;
    });
    EXPECT_EQ(LinesWith(output, {"saved 0"}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"Warning: ", FileName(), strerror(EIO)}).size(), 1u) << output;
    EXPECT_EQ(LinesWith(output, {"child failed"}).size(), 0u) << output;
    EXPECT_EQ(ReadFile(FileName()), "1,20240110,6\n");
}

}  // namespace
