// The print step on a standard output nobody reads: the line is given up, the printing thread's signal
// mask and what was pending on it stay as they were, and SIGPIPE at its default ends nothing. And the lines
// an output does not take at once: kept within a bound, the rest counted and the count said.
#include "platform/LineQueue.h"
#include "platform/Print.h"
#include "support/ReadToEnd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// A process forks while a thread of its own prints: the child prints at once (the print step's lock is in a
// known state in it), and no line of the parent comes out twice.
TEST(PrintTest, AChildForkedWhileAThreadPrintsPrintsItsOwnLines) {
    int out[2];
    ASSERT_EQ(0, pipe(out));
    fflush(stdout);
    const pid_t parent = fork();
    if (parent == 0) {
        close(out[0]);
        dup2(out[1], STDOUT_FILENO);
        alarm(20);
        // As at the library's load: the writer is made before threads print.
        dravo_vbn::Print("parent starts\n");
        std::atomic<int> printed{0};
        std::atomic<bool> stop{false};
        std::thread printer([&] {
            while (!stop.load()) {
                dravo_vbn::Print("parent %d\n", printed.fetch_add(1));
            }
        });
        int forks = 0;
        for (; forks < 20; forks++) {
            const pid_t child = fork();
            if (child == 0) {
                alarm(10);  // a print that waits for ever ends the child as a failure
                dravo_vbn::Print("child %d\n", forks);
                _exit(0);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
                break;
            }
        }
        stop.store(true);
        printer.join();
        _exit(forks == 20 ? 0 : 1);
    }
    close(out[1]);
    const std::string text = dravo_vbn::test::ReadToEnd(out[0]);
    int status = 0;
    ASSERT_EQ(parent, waitpid(parent, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::vector<std::string> seen;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        seen.push_back(text.substr(start, end - start));
    }
    for (int child = 0; child < 20; child++) {
        EXPECT_EQ(1, std::count(seen.begin(), seen.end(), "child " + std::to_string(child))) << child;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen.end(), std::adjacent_find(seen.begin(), seen.end()));
}

// A pipe whose buffer is full and that nobody reads, for standard output; the read end stays open.
struct TFullPipe {
    TFullPipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const char filler[] = "filler\n";
        while (write(fds[1], filler, sizeof filler - 1) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
    }
    int fds[2] = {-1, -1};
};

// A process forks while its writer keeps a line its full output did not take; the child's output is
// another pipe: only the child's own line reaches it, never the parent's kept one.
TEST(PrintTest, AChildForkedWhileLinesAreKeptWritesNoneOfThem) {
    int childOut[2];
    ASSERT_EQ(0, pipe2(childOut, O_CLOEXEC));
    fflush(stdout);
    const pid_t parent = fork();
    if (parent == 0) {
        alarm(20);
        close(childOut[0]);
        TFullPipe full;
        dup2(full.fds[1], STDOUT_FILENO);
        dravo_vbn::Print("the parent's kept line\n");
        const pid_t child = fork();
        if (child == 0) {
            dup2(childOut[1], STDOUT_FILENO);
            dravo_vbn::Print("the child's line\n");
            dravo_vbn::FlushPrinted();
            _exit(0);
        }
        int status = 0;
        _exit(child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) ? 0 : 1);
    }
    close(childOut[1]);
    const std::string text = dravo_vbn::test::ReadToEnd(childOut[0]);
    int status = 0;
    ASSERT_EQ(parent, waitpid(parent, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("the child's line\n", text);
}

// One step on a queue with a bound of 12 bytes: a line kept, an output that takes at most room bytes, an
// output that fails for the first line, or an end that has the count of the lines given up told.
struct TQueueStep {
    enum { PUSH, WRITE, FAIL, TELL } what;
    const char* line;
    size_t room;
};

struct TQueueCase {
    const char* name;
    std::vector<TQueueStep> steps;
    const char* written;
    uint64_t givenUp;
};

std::string Count(int lines) {
    return "Warning: " + std::to_string(lines) + " lines were not printed: the output did not take them\n";
}

class LineQueueTest : public testing::TestWithParam<TQueueCase> {};

TEST_P(LineQueueTest, KeepsWholeLinesInOrderAndCountsWhatItGivesUp) {
    dravo_vbn::CLineQueue queue(12);
    std::string written;
    for (const TQueueStep& step : GetParam().steps) {
        switch (step.what) {
            case TQueueStep::PUSH:
                queue.Push(step.line);
                break;
            case TQueueStep::WRITE:
                for (size_t room = step.room; room > 0 && !queue.IsEmpty();) {
                    const size_t size = std::min(room, queue.UnwrittenSize());
                    written.append(queue.Unwritten(), size);
                    queue.Wrote(size);
                    room -= size;
                }
                break;
            case TQueueStep::FAIL:
                queue.GiveUpFirst();
                break;
            case TQueueStep::TELL:
                queue.TellGivenUp();
                break;
        }
    }
    std::string expected = GetParam().written;
    for (size_t at; (at = expected.find('#')) != std::string::npos;) {
        expected.replace(at, 2, Count(expected[at + 1] - '0'));
    }
    EXPECT_EQ(expected, written);
    EXPECT_EQ(GetParam().givenUp, queue.GivenUp());
}

const size_t kAll = 1000;
constexpr auto kPush = TQueueStep::PUSH;

INSTANTIATE_TEST_SUITE_P(
    Lines, LineQueueTest,
    testing::Values(
        TQueueCase{"KeptInOrder",
                   {{kPush, "a\n", 0}, {kPush, "bb\n", 0}, {TQueueStep::WRITE, "", kAll}},
                   "a\nbb\n",
                   0},
        // "#N" stands for the line that counts N lines given up.
        TQueueCase{"PastTheBoundGivenUpAndCountedAheadOfTheNextKept",
                   {{kPush, "aaaaa\n", 0},
                    {kPush, "bbbbb\n", 0},
                    {kPush, "ccccc\n", 0},
                    {kPush, "ddd\n", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {kPush, "e\n", 0},
                    {TQueueStep::WRITE, "", kAll}},
                   "aaaaa\nbbbbb\n#2e\n",
                   0},
        TQueueCase{"WrittenLinesMakeRoom",
                   {{kPush, "aaaaaaaaaa\n", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {kPush, "bbbbbbbbbb\n", 0},
                    {TQueueStep::WRITE, "", kAll}},
                   "aaaaaaaaaa\nbbbbbbbbbb\n",
                   0},
        TQueueCase{"APartlyWrittenLineIsFinishedFirst",
                   {{kPush, "abcdef\n", 0},
                    {TQueueStep::WRITE, "", 3},
                    {kPush, "gh\n", 0},
                    {TQueueStep::WRITE, "", 2},
                    {TQueueStep::WRITE, "", kAll}},
                   "abcdef\ngh\n",
                   0},
        TQueueCase{"ALineTooLongForTheBoundIsKeptAloneAndGivenUpBehindAnother",
                   {{kPush, "aaaaaaaaaaaaaaa\n", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {kPush, "b\n", 0},
                    {kPush, "ccccccccccccccc\n", 0},
                    {TQueueStep::WRITE, "", kAll}},
                   "aaaaaaaaaaaaaaa\nb\n",
                   1},
        TQueueCase{
            "ALineTheOutputRefusedIsCounted",
            {{kPush, "a\n", 0}, {TQueueStep::FAIL, "", 0}, {kPush, "b\n", 0}, {TQueueStep::WRITE, "", kAll}},
            "#1b\n",
            0},
        TQueueCase{"ARefusedLineThatCarriedACountCountsBoth",
                   {{kPush, "aaaaaaaaaa\n", 0},
                    {kPush, "b\n", 0},
                    {kPush, "c\n", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {kPush, "d\n", 0},
                    {TQueueStep::FAIL, "", 0},
                    {kPush, "e\n", 0},
                    {TQueueStep::WRITE, "", kAll}},
                   "aaaaaaaaaa\n#3e\n",
                   0},
        TQueueCase{"AtTheEndTheCountIsToldWithNoLineBehindIt",
                   {{kPush, "aaaaaaaaaa\n", 0},
                    {kPush, "bb\n", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {TQueueStep::TELL, "", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {TQueueStep::TELL, "", 0}},
                   "aaaaaaaaaa\n#1",
                   0},
        TQueueCase{"ACountToldAloneAndRefusedCountsOnlyTheLinesItSays",
                   {{kPush, "aaaaaaaaaa\n", 0},
                    {kPush, "bb\n", 0},
                    {TQueueStep::WRITE, "", kAll},
                    {TQueueStep::TELL, "", 0},
                    {TQueueStep::FAIL, "", 0},
                    {TQueueStep::TELL, "", 0},
                    {TQueueStep::WRITE, "", kAll}},
                   "aaaaaaaaaa\n#1",
                   0},
        TQueueCase{"ACountAlreadyOutIsNotCountedAgain",
                   {{kPush, "aaaaaaaaaa\n", 0},
                    {kPush, "bb\n", 0},
                    {TQueueStep::WRITE, "", 11},
                    {kPush, "c\n", 0},
                    {TQueueStep::WRITE, "", Count(1).size() + 1},
                    {TQueueStep::FAIL, "", 0}},
                   "aaaaaaaaaa\n#1c",
                   1}),
    [](const testing::TestParamInfo<TQueueCase>& info) { return std::string(info.param.name); });

}  // namespace
