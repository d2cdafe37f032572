// Test helper: starts HostApplication (KESTO_HOST_APPLICATION) in a process of its own, as a shell would
// start it, with the standard streams the test gives it, and tells how it ended.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace dravo_vbn {
namespace test {

// Generous: a sanitized process takes a while to load the library.
const int kChildMs = 30000;

class CHostRun {
public:
    explicit CHostRun(const std::vector<std::string>& arguments) : m_Arguments(arguments) {
        posix_spawn_file_actions_init(&m_Actions);
    }
    ~CHostRun() { posix_spawn_file_actions_destroy(&m_Actions); }
    CHostRun(const CHostRun&) = delete;
    CHostRun& operator=(const CHostRun&) = delete;

    void Give(int fd, int as) { posix_spawn_file_actions_adddup2(&m_Actions, fd, as); }
    void Close(int fd) { posix_spawn_file_actions_addclose(&m_Actions, fd); }

    bool Start() {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KESTO_HOST_APPLICATION));
        for (std::string& argument : m_Arguments) {
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);
        // Whatever ran this test, the application starts as a shell would start it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        const int error = posix_spawn(&m_Pid, argv[0], &m_Actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        return error == 0;
    }

    // "exit N", "signal N (name)" or "hung" (then killed) when it has not ended within deadlineMs.
    std::string End(int deadlineMs = kChildMs) {
        int status = 0;
        for (int waited = 0; waited < deadlineMs; waited += 10) {
            if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                if (WIFSIGNALED(status)) {
                    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                           ")";
                }
                return "exit " + std::to_string(WEXITSTATUS(status));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, &status, 0);
        return "hung";
    }

private:
    std::vector<std::string> m_Arguments;
    posix_spawn_file_actions_t m_Actions;
    pid_t m_Pid = -1;
};

}  // namespace test
}  // namespace dravo_vbn
