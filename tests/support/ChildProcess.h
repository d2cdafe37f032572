// Test helper: a program started in a process of its own as a shell starts it (every signal at its default,
// none blocked), with the descriptors the test gives it, and how that process ended.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/Await.h"

extern char** environ;

namespace dravo_vbn {
namespace test {

// "exit N" or "signal N (name)" for a status waitpid gave.
inline std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "exit " + std::to_string(WEXITSTATUS(status));
}

// How the process pid ended: "exit N", "signal N (name)", or "hung" when it had not ended after timeoutMs
// and was killed.
inline std::string AwaitEnd(pid_t pid, int timeoutMs) {
    int status = 0;
    bool ended = false;
    // Await looks once more after the last pause: the process is reaped only once.
    if (!Await(timeoutMs, 10, [&] { return ended || (ended = waitpid(pid, &status, WNOHANG) == pid); })) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "hung";
    }
    return HowItEnded(status);
}

// As AwaitEnd, for a process that writes a byte to the pipe whose reading end is progress each time it
// gets on: "hung" only once no byte came for stallMs, so that a slow machine makes the process slower, never
// hung. Closes progress.
inline std::string AwaitEndWhileItGetsOn(pid_t pid, int progress, int stallMs) {
    int status = 0;
    bool ended = false;
    auto lastByte = std::chrono::steady_clock::now();
    while (!(ended = waitpid(pid, &status, WNOHANG) == pid)) {
        struct pollfd ready = {progress, POLLIN, 0};
        char bytes[64];
        if (poll(&ready, 1, 10) > 0 && read(progress, bytes, sizeof bytes) > 0) {
            lastByte = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastByte > std::chrono::milliseconds(stallMs)) {
            break;
        }
    }
    close(progress);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return "hung";
    }
    return HowItEnded(status);
}

// Far longer than one fork waits on a busy machine for the work under way beside it.
const int kForkStallMs = 60000;

// Runs body in a process forked for it, given the writing end of a progress pipe, and tells how that process
// ended: as AwaitEndWhileItGetsOn, "hung" once no byte of progress came for kForkStallMs.
inline std::string ForkAndAwaitWhileItGetsOn(const std::function<int(int progress)>& body) {
    int progress[2];
    if (pipe(progress) != 0) {
        return "no progress pipe";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(progress[0]);
        _exit(body(progress[1]));
    }
    close(progress[1]);
    if (pid < 0) {
        close(progress[0]);
        return "not forked";
    }
    return AwaitEndWhileItGetsOn(pid, progress[0], kForkStallMs);
}

// Forks count children that end at once, one after another, each reaped before the next: how many of the
// forks failed or ended otherwise than with 0. After each, a byte goes to progress when it is not -1.
inline int ForkChildrenThatEndAtOnce(int count, int progress = -1) {
    int failed = 0;
    for (int i = 0; i < count; i++) {
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        failed += child < 0 || waitpid(child, &status, 0) != child || status != 0;
        if (progress >= 0) {
            (void)!write(progress, "f", 1);
        }
    }
    return failed;
}

// One start of a program, given its descriptors, and its end within a bound.
class CChildProcess {
public:
    // The process has timeoutMs from its start to end, reads of its pipes included.
    CChildProcess(const std::string& program, const std::vector<std::string>& arguments, int timeoutMs)
        : m_Arguments(arguments), m_Program(program), m_TimeoutMs(timeoutMs) {
        m_Arguments.insert(m_Arguments.begin(), program);
        posix_spawn_file_actions_init(&m_Actions);
    }
    ~CChildProcess() {
        if (m_Pid > 0) {
            End();
        }
        posix_spawn_file_actions_destroy(&m_Actions);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // fd becomes the child's descriptor as.
    void Give(int fd, int as) { posix_spawn_file_actions_adddup2(&m_Actions, fd, as); }
    void Close(int fd) { posix_spawn_file_actions_addclose(&m_Actions, fd); }
    // The child's descriptor as is path opened with flags.
    void Open(int as, const char* path, int flags) {
        posix_spawn_file_actions_addopen(&m_Actions, as, path, flags, 0);
    }

    bool Start() {
        std::vector<char*> argv;
        for (std::string& argument : m_Arguments) {
            argv.push_back(&argument[0]);
        }
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        m_Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_TimeoutMs);
        const int error =
            posix_spawn(&m_Pid, m_Program.c_str(), &m_Actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            m_Pid = -1;
        }
        return error == 0;
    }

    void Signal(int signal) {
        if (m_Pid > 0) {
            kill(m_Pid, signal);
        }
    }

    // What is left of the process's time, for reading what it writes.
    int MsLeft() const {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_Deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }

    // How the process ended (see AwaitEnd), "not started" when it was not.
    std::string End() {
        if (m_Pid < 0) {
            return "not started";
        }
        const std::string end = AwaitEnd(m_Pid, MsLeft());
        m_Pid = -1;
        return end;
    }

private:
    std::vector<std::string> m_Arguments;
    std::string m_Program;
    int m_TimeoutMs;
    posix_spawn_file_actions_t m_Actions;
    pid_t m_Pid = -1;
    std::chrono::steady_clock::time_point m_Deadline;
};

}  // namespace test
}  // namespace dravo_vbn
