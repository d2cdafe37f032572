// Test support for the resume file's suites: a scratch flow path with the file's name under it, and the
// file and folder helpers their checks share.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "nopraapi/mavouserapi/api/ProcessFaults.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "support/Await.h"

namespace resume_test {

using mavo_test::CScratchDir;
using mavo_test::LinesWith;
using mavo_test::OutputOfChild;
using mavo_test::ReadFile;

const char kEmptyRecord[] = "1,,0\n";

inline void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// The names in a folder other than "." and ".."; none when it cannot be read.
inline std::vector<std::string> Entries(const std::string& folder) {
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
inline bool FileBecomes(const std::string& path, const std::string& content) {
    return dravo_vbn::test::Await(10000, 2, [&] { return ReadFile(path) == content; });
}

inline std::string TradingDayOf(const std::string& flowPath) {
    CResumeInfo record;
    record.Load(flowPath.c_str(), "MduserApi", "resume.con");
    char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
    int dataCenterID = 0;
    record.Get(tradingDay, &dataCenterID);
    return tradingDay;
}

class CResumeFileTest : public testing::Test {
protected:
    std::string FileName() const { return m_dir.FlowPath() + "MduserApiresume.con"; }
    // A record loaded from the flow path.
    void Load(CResumeInfo* record) const {
        record->Load(m_dir.FlowPath().c_str(), "MduserApi", "resume.con");
    }

    CScratchDir m_dir;
};

}  // namespace resume_test
