// Test helper: a fresh directory for flow paths and other files, removed with everything in it afterwards.
// All of a test process's directories lie in one folder of its own under the temporary folder the
// environment names (TMPDIR, else /tmp), and every process started from it (a death test's child, which
// may stop without removing anything) makes its own inside that folder: the process that made the folder
// removes it whole when it exits, and a process of its own removes it once the test process and every child
// it forked have ended, however they ended (killed by a runner's timeout, say).
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
            StartRemover();
        }
    }

    // A grandchild, so that no wait of a test's meets it, in a session of its own, so that a signal to the
    // test's group spares it, that waits until the last holder of the pipe's writing end (the test process
    // and every child forked from it; a program they start does not inherit it) has ended and then removes
    // the folder. Between the fork and the exec only what is safe in a child of a process with threads.
    void StartRemover() {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        char* argv[] = {const_cast<char*>("rm"), const_cast<char*>("-rf"), const_cast<char*>("--"),
                        &m_Path[0], nullptr};
        const pid_t between = fork();
        if (between == 0) {
            if (fork() == 0) {
                close(ends[1]);
                setsid();
                const int devNull = open("/dev/null", O_RDWR);
                for (int stream = STDIN_FILENO; stream <= STDERR_FILENO && devNull >= 0; stream++) {
                    dup2(devNull, stream);
                }
                char byte;
                ssize_t got;
                while ((got = read(ends[0], &byte, 1)) > 0 || (got < 0 && errno == EINTR)) {
                }
                execv("/bin/rm", argv);
            }
            _exit(0);
        }
        close(ends[0]);
        if (between > 0) {
            waitpid(between, nullptr, 0);
        }
        // ends[1] stays open, unseen, for the life of the process.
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
