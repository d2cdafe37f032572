// Test helper: the test front program serving in a process of its own, for a test whose process forks a
// child that allocates: a sanitizer's allocator keeps no fork handler, so a child inherits held for good any
// of its locks that another thread of the parent held at the fork, and the front's thread allocates for
// every update it sends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "support/ChildProcess.h"
#include "support/ReadToEnd.h"

namespace dravo_vbn {
namespace test {

class CFrontProcess {
public:
    // program serves on a free port of 127.0.0.1 with no end to its updates, updatesPerSecond of them.
    CFrontProcess(const std::string& program, int updatesPerSecond)
        : m_Program(program), m_Rate(std::to_string(updatesPerSecond)) {}
    // Asks the front to stop, as a user does, and waits for its end.
    ~CFrontProcess() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            AwaitEnd(m_Pid, kStopMs);
        }
        if (m_nOutput >= 0) {
            close(m_nOutput);
        }
    }
    CFrontProcess(const CFrontProcess&) = delete;
    CFrontProcess& operator=(const CFrontProcess&) = delete;

    // The location it listens on, as "tcp://127.0.0.1:port"; empty when it did not start serving in time.
    std::string Start() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return std::string();
        }
        std::string port = "0";
        std::string count = "0";
        char* argv[] = {&m_Program[0], &port[0], &count[0], &m_Rate[0], nullptr};
        // Not posix_spawn, as CChildProcess starts programs: only a fork can ask for the death signal.
        // Between fork and exec only what is safe in a child of a process with threads. The front ends with
        // the test even when the test is killed, and holds none of the test's own streams, which its runner
        // reads to their end.
        const pid_t test = getpid();
        m_Pid = fork();
        if (m_Pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // A stop signal the test ignores or blocks would otherwise be the front's too.
            struct sigaction byDefault = {};
            byDefault.sa_handler = SIG_DFL;
            sigset_t none;
            sigemptyset(&none);
            if (getppid() != test || sigaction(SIGTERM, &byDefault, nullptr) != 0 ||
                sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
                _exit(127);
            }
            const int devNull = open("/dev/null", O_RDONLY);
            if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
                dup2(out[1], STDERR_FILENO) < 0) {
                _exit(127);
            }
            execv(argv[0], argv);
            _exit(127);
        }
        close(out[1]);
        // Kept open to the front's end, so that its last line does not end it with SIGPIPE.
        m_nOutput = out[0];
        const std::string said =
            m_Pid > 0 ? ReadUntil(m_nOutput, ", market-data topic", kStartMs) : std::string();
        const std::string before = "listening on ";
        const size_t from = said.find(before);
        const size_t to = said.find(',', from);
        if (from == std::string::npos || to == std::string::npos) {
            return std::string();
        }
        return said.substr(from + before.size(), to - from - before.size());
    }

private:
    // A sanitized program takes a while to start, and to stop, on a loaded machine.
    static const int kStartMs = 60000;
    static const int kStopMs = 30000;

    std::string m_Program;
    std::string m_Rate;
    pid_t m_Pid = -1;
    int m_nOutput = -1;
};

}  // namespace test
}  // namespace dravo_vbn
