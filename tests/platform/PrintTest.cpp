// The print step on a standard output nobody reads: the line is given up, the printing thread's signal
// mask and what was pending on it stay as they were, and SIGPIPE at its default ends nothing.
#include "platform/Print.h"
#include "support/ReadToEnd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// In a child whose standard output is a pipe without a reader: "blocked" and "pending" as SIGPIPE is on
// the printing thread after the line, or how the child ended.
std::string AfterALineNobodyReads(bool blockedAndPendingBefore) {
    int out[2];
    int result[2];
    if (pipe(out) != 0 || pipe(result) != 0) {
        return "no pipe";
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(blockedAndPendingBefore ? SIG_BLOCK : SIG_UNBLOCK, &pipe, nullptr);
        if (blockedAndPendingBefore) {
            raise(SIGPIPE);
        }
        dravo_vbn::Print("a line nobody reads %d\n", 1);
        sigset_t blocked;
        sigset_t pending;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        sigpending(&pending);
        std::string text = sigismember(&blocked, SIGPIPE) ? "blocked" : "";
        text += sigismember(&pending, SIGPIPE) ? " pending" : "";
        _exit(write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(out[0]);
    close(out[1]);
    close(result[1]);
    std::string text = dravo_vbn::test::ReadToEnd(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        text += WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "failed";
    }
    return text;
}

TEST(PrintTest, ALineNobodyReadsIsGivenUpAndTheThreadsSignalsStayAsTheyWere) {
    EXPECT_EQ("", AfterALineNobodyReads(false));
    EXPECT_EQ("blocked pending", AfterALineNobodyReads(true));
}

}  // namespace
