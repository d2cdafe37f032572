// Test helper: a fresh directory under /tmp for flow paths, removed with everything in it afterwards.
#pragma once

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace dravo_vbn {
namespace test {

class CScratchDir {
public:
    CScratchDir() {
        char pattern[] = "/tmp/kesto-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_Path = made != nullptr ? made : "";
    }
    ~CScratchDir() {
        if (!m_Path.empty()) {
            nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    const std::string& Path() const { return m_Path; }
    // The flow-path form (a trailing separator) of the directory, or of its subdirectory name.
    std::string FlowPath(const std::string& name = "") const {
        return name.empty() ? m_Path + "/" : m_Path + "/" + name + "/";
    }

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

    std::string m_Path;
};

}  // namespace test
}  // namespace dravo_vbn
