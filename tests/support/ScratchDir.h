// Test helper: a fresh directory for flow paths and other files, removed with everything in it afterwards.
// All of a test process's directories lie in one folder of its own under the temporary folder the
// environment names (TMPDIR, else /tmp), and every process started from it (a death test's child, which
// may stop without removing anything) makes its own inside that folder: the process that made the folder
// removes it whole when it exits.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace dravo_vbn {
namespace test {

// The temporary folder the environment names.
inline std::string TemporaryFolder() {
    const char* folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

inline int RemoveScratchEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

inline void RemoveScratch(const std::string& path) {
    if (!path.empty()) {
        nftw(path.c_str(), RemoveScratchEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

// The process's own folder, or the one of the process that started it, named in the environment.
class CScratchRoot {
public:
    static const std::string& Path() {
        static CScratchRoot root;
        return root.m_Path;
    }
    ~CScratchRoot() {
        if (getpid() == m_nOwner) {
            RemoveScratch(m_Path);
        }
    }
    CScratchRoot(const CScratchRoot&) = delete;
    CScratchRoot& operator=(const CScratchRoot&) = delete;

private:
    CScratchRoot() : m_nOwner(0) {
        if (const char* inherited = getenv(kVariable)) {
            m_Path = inherited;
            return;
        }
        std::string pattern = TemporaryFolder() + "/kesto-run-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr && setenv(kVariable, pattern.c_str(), 1) == 0) {
            m_Path = pattern;
            m_nOwner = getpid();
        }
    }

    static constexpr const char* kVariable = "KESTO_TEST_SCRATCH";
    std::string m_Path;
    pid_t m_nOwner;
};

// Made at load, before any test can start a child, so that every child finds the folder in its environment.
inline const std::string& g_ScratchRoot = CScratchRoot::Path();

class CScratchDir {
public:
    // prefix names the directory for whoever looks at the folder while a test runs.
    explicit CScratchDir(const char* prefix = "kesto-test") {
        std::string pattern =
            (g_ScratchRoot.empty() ? TemporaryFolder() : g_ScratchRoot) + "/" + prefix + "-XXXXXX";
        const char* made = mkdtemp(&pattern[0]);
        m_Path = made != nullptr ? made : "";
    }
    ~CScratchDir() { RemoveScratch(m_Path); }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    // Empty when no directory could be made.
    const std::string& Path() const { return m_Path; }
    // The flow-path form (a trailing separator) of the directory, or of its subdirectory name.
    std::string FlowPath(const std::string& name = "") const {
        return name.empty() ? m_Path + "/" : m_Path + "/" + name + "/";
    }

private:
    std::string m_Path;
};

}  // namespace test
}  // namespace dravo_vbn
