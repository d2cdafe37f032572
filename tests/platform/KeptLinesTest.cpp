// The lines an output does not take at once: kept for the writer's own thread, or written by the printing
// thread where no thread can be had; counted where given up; never a copy of the output left in a child of
// fork; a thread that sleeps while its output stays full.
#include <sys/uio.h>

#include <algorithm>
#include <cstring>

#include "platform/OutputFixture.h"

namespace {

// Set in a child whose kernel is to refuse RWF_NOWAIT, as one without it for pipes does.
std::atomic<bool> g_bRefuseNowait{false};

}  // namespace

// Every pwritev2 of the process passes here, so that a child can meet a kernel without RWF_NOWAIT.
extern "C" ssize_t pwritev2(int fd, const struct iovec* pieces, int count, off_t offset, int flags) {
    using TPwritev2 = ssize_t (*)(int, const struct iovec*, int, off_t, int);
    static const TPwritev2 real = reinterpret_cast<TPwritev2>(dlsym(RTLD_NEXT, "pwritev2"));
    if (g_bRefuseNowait.load() && (flags & RWF_NOWAIT) != 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(fd, pieces, count, offset, flags);
}

namespace {

using namespace output_fixture;

class WithoutAThreadTest : public testing::TestWithParam<EOutput> {};

// Where no thread can be had, the lines are written by the thread that prints them.
TEST_P(WithoutAThreadTest, EveryLineIsWritten) {
    const int kLines = 10;
    dravo_vbn::test::CScratchDir scratch;
    const std::string fileName = scratch.FlowPath() + "output";
    TOutput out(GetParam(), fileName);
    ASSERT_GE(out.write, 0);
    const std::string end = InChild(out.write, [&] {
        RefuseThreads();
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        dravo_vbn::FlushPrinted();
    });
    if (end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    std::string expected;
    for (int line = 0; line < kLines; line++) {
        expected += "line " + std::to_string(line) + "\n";
    }
    EXPECT_EQ(expected, ReadOutput(out, GetParam(), fileName, expected));
}

INSTANTIATE_TEST_SUITE_P(Outputs, WithoutAThreadTest,
                         testing::Values(OUTPUT_FILE, OUTPUT_SOCKET, OUTPUT_PIPE),
                         [](const testing::TestParamInfo<EOutput>& info) {
                             return std::string(info.param == OUTPUT_FILE     ? "File"
                                                : info.param == OUTPUT_SOCKET ? "Socket"
                                                                              : "PipeOfAnotherUser");
                         });

class WithoutAThreadMustWaitTest : public testing::TestWithParam<EOutput> {};

// Where no thread can be had, a line its stream would make wait (a full pipe, a TCP connection without room,
// a terminal of another user) is written by the thread that prints it, as a plain write would, waiting for
// the reader: it is there when the print returns, though the process then ends at once.
TEST_P(WithoutAThreadMustWaitTest, TheLinesAreWrittenByThePrintingThread) {
    const int kLines = 10;
    TOutput out(GetParam(), "");
    ASSERT_GE(out.write, 0);
    if (GetParam() == OUTPUT_PIPE) {
        FillPipe(out.write);
    } else if (GetParam() == OUTPUT_TCP) {
        const std::string block(1024, 'f');
        while (send(out.write, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        RefuseThreads();
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(out.write);
    out.write = -1;
    std::string expected;
    for (int line = 0; line < kLines; line++) {
        expected += "line " + std::to_string(line) + "\n";
    }
    // The reader comes once the child has printed, so that its lines have to wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string read = dravo_vbn::test::ReadUntil(out.read, expected, kChildMs);
    const std::string end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    if (end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    // What the stream held before comes first.
    const size_t first = read.find("line 0\n");
    EXPECT_EQ(expected, first == std::string::npos ? read : read.substr(first));
}

INSTANTIATE_TEST_SUITE_P(Outputs, WithoutAThreadMustWaitTest,
                         testing::Values(OUTPUT_PIPE, OUTPUT_TCP, OUTPUT_TERMINAL),
                         [](const testing::TestParamInfo<EOutput>& info) {
                             return std::string(info.param == OUTPUT_PIPE  ? "AFullPipeOfAnotherUser"
                                                : info.param == OUTPUT_TCP ? "TcpWithoutRoom"
                                                                           : "ATerminalOfAnotherUser");
                         });

// In the child, once its prints returned: says how long they took, and waits until the test has read what
// the stream held.
void TellPrintMs(TTurn& turn, long printMs) {
    const std::string times = "print " + std::to_string(printMs) + "\n";
    (void)!send(turn.fds[1], times.data(), times.size(), MSG_NOSIGNAL);
    if (!turn.Wait()) {
        _exit(3);
    }
}

// What a reader that stayed away while the child printed finds once the prints returned: how long they took
// (-1 where the child did not say within the reader's absence), what the stream held then and up to the
// child's "after", and how the child ended.
struct TReaderBack {
    long printMs = -1;
    std::string read;
    std::string end;
};

TReaderBack ReadOnceThePrintsReturned(TOutput& out, TTurn& turn, pid_t child, int awayMs) {
    close(out.write);
    out.write = -1;
    TReaderBack back;
    const std::string times = dravo_vbn::test::ReadUntil(turn.fds[0], "\n", awayMs);
    if (sscanf(times.c_str(), "print %ld", &back.printMs) != 1) {
        back.printMs = -1;
    }
    // The reader comes, and takes what the stream held.
    back.read = dravo_vbn::test::ReadUntil(out.read, "", 200);
    turn.Give();
    back.read += dravo_vbn::test::ReadUntil(out.read, "after\n", kChildMs);
    back.end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    return back;
}

// Where no thread can be had, the API's own thread prints lines into a pipe of another user filled to its
// last byte, which nobody reads for a while: the first print gives its line up within about a second and the
// later ones give theirs up at once, so that Release, which waits for that thread, keeps its bound; once the
// reader has come, the next line goes out after the count.
TEST(WithoutAThreadMustWaitTest, ALineNobodyTakesIsGivenUpWithinItsBoundAndCounted) {
    // Far past the bound of the wait, far below a hang.
    const int kReaderAwayMs = 12000;
    const long kBoundMs = 4000;
    // Past the bound, at a second each.
    const int kLines = 8;
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    FillPipe(out.write);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        std::atomic<bool> go{false};
        std::atomic<long> printMs{-1};
        // The API's thread, started while threads could still be had.
        std::thread api([&] {
            dravo_vbn::CBoundedWait(kChildMs).Until([&] { return go.load(); });
            const auto start = std::chrono::steady_clock::now();
            for (int line = 0; line < kLines; line++) {
                dravo_vbn::Print("the API thread's line %d\n", line);
            }
            printMs.store(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
        });
        RefuseThreads();
        go.store(true);
        // Release: a wait for the API's thread.
        if (!dravo_vbn::CBoundedWait(kChildMs).Until([&] { return printMs.load() >= 0; })) {
            _exit(2);
        }
        api.join();
        TellPrintMs(turn, printMs.load());
        dravo_vbn::Print("after\n");
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const TReaderBack back = ReadOnceThePrintsReturned(out, turn, child, kReaderAwayMs);
    if (back.end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", back.end);
    ASSERT_GE(back.printMs, 0) << "no print returned in " << kReaderAwayMs << " ms";
    EXPECT_LT(back.printMs, kBoundMs) << "the API thread's prints, in ms";
    std::string printed;
    for (const std::string& line : Lines(back.read)) {
        if (line.find_first_not_of('f') != std::string::npos) {
            printed += line + "\n";
        }
    }
    EXPECT_EQ("Warning: " + std::to_string(kLines) +
                  " lines were not printed: the output did not take them\nafter\n",
              printed);
}

// The count of one line given up, as the stream shows it.
const char kOneGivenUp[] = "Warning: 1 lines were not printed: the output did not take them\n";

// What the test read of a stream, without the fillers that stood in it.
std::string WithoutFillers(const std::string& read) {
    std::string printed;
    for (const std::string& line : Lines(read)) {
        if (line.empty() || line.find_first_not_of('f') != std::string::npos) {
            printed += line + "\n";
        }
    }
    return printed;
}

class StreamBackWithoutAThreadTest : public testing::TestWithParam<EOutput> {};

// Where no thread can be had, a stream the library can write only with a write that may wait (another user's
// pipe on a kernel without RWF_NOWAIT, another user's terminal) stalls past the wait, so that a line is given
// up, and then takes lines again: the lines printed once it does are there, after the count.
TEST_P(StreamBackWithoutAThreadTest, TheLinesPrintedOnceItTakesAgainAreWritten) {
    TOutput out(GetParam(), "");
    ASSERT_GE(out.write, 0);
    if (GetParam() == OUTPUT_PIPE) {
        FillPipe(out.write);
    } else {
        ASSERT_EQ(0, tcflow(out.write, TCOOFF));
    }
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        g_bRefuseNowait.store(true);
        RefuseThreads();
        dravo_vbn::Print("given up\n");
        turn.Tell();
        if (!turn.Wait()) {
            _exit(3);
        }
        dravo_vbn::Print("second\n");
        dravo_vbn::Print("third\n");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const bool stalled = turn.Taken();
    // The stream takes lines again.
    std::string read;
    if (GetParam() == OUTPUT_PIPE) {
        read = dravo_vbn::test::ReadUntil(out.read, "", 200);
    } else {
        EXPECT_EQ(0, tcflow(out.write, TCOON));
    }
    close(out.write);
    out.write = -1;
    turn.Give();
    const std::string end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    if (end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    EXPECT_TRUE(stalled);
    // The lines were written before the child ended.
    read += dravo_vbn::test::ReadUntil(out.read, "third\n", 1000);
    EXPECT_EQ(std::string(kOneGivenUp) + "second\nthird\n", WithoutFillers(read));
}

INSTANTIATE_TEST_SUITE_P(Outputs, StreamBackWithoutAThreadTest, testing::Values(OUTPUT_PIPE, OUTPUT_TERMINAL),
                         [](const testing::TestParamInfo<EOutput>& info) {
                             return std::string(info.param == OUTPUT_PIPE ? "APipeOfAnotherUserWithoutNowait"
                                                                          : "ATerminalOfAnotherUserPaused");
                         });

class LongLineWithoutAThreadTest : public testing::TestWithParam<EOutput> {};

// Where no thread can be had, a line far longer than the stream holds, printed while nobody reads it (a pipe,
// a Unix socket, a TCP connection): the print gives up the rest of the line within about a second, as it does
// a line the stream takes none of, and the next line starts on a line of its own after the count.
TEST_P(LongLineWithoutAThreadTest, ThePrintKeepsItsBound) {
    // Far past the bound of the wait, far below a hang.
    const int kReaderAwayMs = 8000;
    const long kBoundMs = 4000;
    TOutput out(GetParam(), "");
    ASSERT_GE(out.write, 0);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        RefuseThreads();
        const std::string line(1024 * 1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        dravo_vbn::Print("%s\n", line.c_str());
        TellPrintMs(turn, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count()));
        dravo_vbn::Print("after\n");
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const TReaderBack back = ReadOnceThePrintsReturned(out, turn, child, kReaderAwayMs);
    if (back.end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", back.end);
    ASSERT_GE(back.printMs, 0) << "no print returned in " << kReaderAwayMs << " ms";
    EXPECT_LT(back.printMs, kBoundMs) << "the long line's print, in ms";
    const size_t rest = back.read.find_first_not_of('x');
    ASSERT_NE(std::string::npos, rest);
    EXPECT_GT(rest, 0u) << "none of the line went out";
    EXPECT_EQ("\n" + std::string(kOneGivenUp) + "after\n", back.read.substr(rest));
}

INSTANTIATE_TEST_SUITE_P(Outputs, LongLineWithoutAThreadTest,
                         testing::Values(OUTPUT_PIPE, OUTPUT_SOCKET, OUTPUT_TCP),
                         [](const testing::TestParamInfo<EOutput>& info) {
                             return std::string(info.param == OUTPUT_PIPE     ? "APipe"
                                                : info.param == OUTPUT_SOCKET ? "AUnixSocket"
                                                                              : "ATcpConnection");
                         });

// A line kept while the writer's thread was held back (as at the load) for a pipe full at the time: once the
// pipe drains, the drain at the end writes it, with no thread to be had.
TEST(LinesKeptAtTheEndTest, TheDrainWritesThemItselfWithoutAThread) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    FillPipe(out.write);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        RefuseThreads();
        dravo_vbn::CLineWriter::Get().HoldThreadBack(true);
        dravo_vbn::Print("kept line\n");
        dravo_vbn::CLineWriter::Get().HoldThreadBack(false);
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(out.write);
    out.write = -1;
    const bool told = turn.Taken();
    const std::string read = dravo_vbn::test::ReadToEnd(out.read, kChildMs);
    out.read = -1;
    const std::string end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    if (end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    EXPECT_TRUE(told);
    EXPECT_NE(std::string::npos, read.find("f\nkept line\n")) << read.substr(read.find_last_of('f') + 1);
}

// A line kept while the writer's thread was held back goes out once a stalled pipe drains, though the drain
// that started the thread gave up on it and nothing is printed after.
TEST(LinesKeptAtTheEndTest, TheDrainStartsTheThreadThatWritesThemLater) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    FillPipe(out.write);
    TTurn turn;
    pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        dravo_vbn::CLineWriter::Get().HoldThreadBack(true);
        dravo_vbn::Print("kept line\n");
        dravo_vbn::CLineWriter::Get().HoldThreadBack(false);
        dravo_vbn::FlushPrinted();
        turn.Tell();
        // Lives, printing nothing, until the test has read the line or given up.
        _exit(turn.Wait() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(turn.Taken());
    const std::string read = dravo_vbn::test::ReadUntil(out.read, "kept line\n", kChildMs);
    turn.Give();
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    EXPECT_NE(std::string::npos, read.find("kept line\n"));
}

// A burst of short lines to a file that takes them: every one arrives and none is told as given up.
TEST(BurstTest, EveryLineOfABurstReachesAFile) {
    const int kLines = 20000;
    dravo_vbn::test::CScratchDir scratch;
    const std::string fileName = scratch.FlowPath() + "output";
    TOutput out(OUTPUT_FILE, fileName);
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  for (int line = 0; line < kLines; line++) {
                      dravo_vbn::Print("line %d\n", line);
                  }
                  dravo_vbn::test::FlushPrintedGenerously();
              }));
    const std::vector<std::string> lines = Lines(ReadOutput(out, OUTPUT_FILE, fileName, ""));
    ASSERT_EQ(static_cast<size_t>(kLines), lines.size());
    for (int line = 0; line < kLines; line++) {
        ASSERT_EQ("line " + std::to_string(line), lines[line]);
    }
}

// What a child that printed into an output made of it: whether it told its turn, its lines, how it ended.
struct TTurnChild {
    bool told = false;
    std::vector<std::string> lines;
    std::string end;
};

// Forks a child whose standard output is out's writing end: it runs body, tells its turn, drains what it
// printed and ends; the test reads the output to its end once the child has told its turn.
template <class TBody>
TTurnChild PrintInATurnChild(TOutput& out, TBody body) {
    TTurnChild result;
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        body();
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    close(out.write);
    out.write = -1;
    if (child < 0) {
        result.end = "no child";
        return result;
    }
    result.told = turn.Taken();
    result.lines = Lines(dravo_vbn::test::ReadToEnd(out.read, kChildMs));
    out.read = -1;
    result.end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    return result;
}

// A burst into a pipe nobody reads until it has ended, with nothing printed after: the lines that arrive
// and those counted as given up make all that were printed.
TEST(BurstTest, WhatAPipeDidNotTakeIsCountedAtTheEnd) {
    const int kLines = 20000;
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    TTurnChild child = PrintInATurnChild(out, [&] {
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
    });
    ASSERT_TRUE(child.told);
    EXPECT_EQ("exit 0", child.end);
    std::vector<std::string>& lines = child.lines;
    const uint64_t counted = TakeOutCounts(&lines);
    EXPECT_EQ(static_cast<uint64_t>(kLines), lines.size() + counted)
        << lines.size() << " arrived, " << counted << " counted";
}

// The application made its standard output non-blocking, and the pipe is full for a while: the lines wait
// for it as for a blocking one, and all arrive once it drains.
TEST(NonBlockingOutputTest, ALineThePipeCannotTakeNowIsKept) {
    const int kLines = 21;
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    FillPipe(out.write);
    TTurnChild child = PrintInATurnChild(out, [&] {
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        // A drain that the full pipe makes give up, as at a stop: the writer has met the full pipe.
        dravo_vbn::FlushPrinted();
    });
    ASSERT_TRUE(child.told);
    EXPECT_EQ("exit 0", child.end);
    std::vector<std::string> printed;
    for (const std::string& line : child.lines) {
        if (line.find_first_not_of('f') != std::string::npos) {
            printed.push_back(line.substr(line.find_first_not_of('f')));
        }
    }
    ASSERT_EQ(static_cast<size_t>(kLines), printed.size());
    for (int line = 0; line < kLines; line++) {
        EXPECT_EQ("line " + std::to_string(line), printed[line]);
    }
}

// A child forked while the writer's thread waits on a full standard output, which then points its own
// standard streams elsewhere and lives on: the reader sees the end of the output once the parent ends.
TEST(ForkWhileWritingTest, TheChildHoldsNoCopyOfTheOutput) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    FillPipe(out.write);
    int live[2];
    ASSERT_EQ(0, pipe2(live, O_CLOEXEC));
    const std::string end = InChild(out.write, [&] {
        close(live[1]);
        const int before = OpenDescriptors();
        dravo_vbn::Print("a line the writer's thread waits to write\n");
        // Open: the writer's non-blocking description of its own, and the copy its thread writes through.
        if (!dravo_vbn::CBoundedWait(kChildMs).Until([&] { return OpenDescriptors() >= before + 2; })) {
            _exit(2);
        }
        const pid_t worker = fork();
        if (worker == 0) {
            close(out.read);
            close(out.write);
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            for (int fd = 0; fd <= STDERR_FILENO; fd++) {
                dup2(null, fd);
            }
            char byte;
            (void)!::read(live[0], &byte, 1);
            _exit(0);
        }
        _exit(worker > 0 ? 0 : 1);
    });
    close(live[0]);
    EXPECT_EQ("exit 0", end);
    close(out.write);
    out.write = -1;
    // Ends at once when no process holds the output, at the bound when the worker does.
    dravo_vbn::test::ReadUntil(out.read, "", kChildMs);
    pollfd ended = {out.read, POLLIN, 0};
    const bool atEnd = poll(&ended, 1, 0) == 1 && ::read(out.read, &ended, 1) == 0;
    close(live[1]);
    EXPECT_TRUE(atEnd);
}

// A lock every fork takes, as the library's process-wide objects have.
dravo_vbn::CProcessLock* g_pProcessLock = nullptr;

// Threads print while they hold a process-wide lock, and another forks meanwhile: no fork waits for ever.
TEST(ForkWhilePrintingTest, AForkWhileAThreadPrintsUnderAProcessLockEnds) {
    // A file, which takes every line at once: no line waits.
    dravo_vbn::test::CScratchDir scratch;
    TOutput out(OUTPUT_FILE, scratch.FlowPath() + "output");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  g_pProcessLock = new dravo_vbn::CProcessLock();
                  std::atomic<bool> stop{false};
                  std::thread printer([&] {
                      while (!stop.load()) {
                          std::lock_guard<dravo_vbn::CProcessLock> held(*g_pProcessLock);
                          dravo_vbn::Print("under the lock\n");
                      }
                  });
                  for (int forks = 0; forks < 50; forks++) {
                      const pid_t child = fork();
                      if (child == 0) {
                          _exit(0);
                      }
                      if (child < 0 || dravo_vbn::test::AwaitEnd(child, kChildMs) != "exit 0") {
                          _exit(1);
                      }
                  }
                  stop.store(true);
                  printer.join();
              }));
}

// A Unix stream socket whose reader has stopped, with a line waiting for room: the writer's thread sleeps
// until the socket has room rather than looking again and again.
TEST(FullSocketTest, TheWritersThreadSleepsWhileTheSocketStaysFull) {
    TOutput out(OUTPUT_SOCKET, "");
    ASSERT_GE(out.write, 0);
    const std::string block(4096, 'f');
    while (send(out.write, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        dravo_vbn::Print("%s\n", std::string(1000, 'x').c_str());
        turn.Tell();
        _exit(turn.Wait() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    ASSERT_TRUE(turn.Taken());
    std::string task;
    EXPECT_TRUE(dravo_vbn::CBoundedWait(kChildMs).Until(
        [&] { return !(task = ThreadNamed(child, "print")).empty(); }));
    const long before = VoluntarySwitches(task);
    // A window to count in, not a wait for the writer.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long after = VoluntarySwitches(task);
    turn.Give();
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    ASSERT_GE(before, 0);
    // A sleep of a millisecond at a time makes hundreds a second; one until there is room makes a few.
    EXPECT_LT(after - before, 100) << "wake-ups in a second";
}

struct TFullPipeCase {
    const char* name;
    bool withoutProc;
    // The kernel refuses RWF_NOWAIT, so that the lines go to the writer's thread.
    bool withoutNowait;
};

class AnotherUsersFullPipeTest : public testing::TestWithParam<TFullPipeCase> {};

// How long the pipe's reader stays away, and what a call that does not wait for it may take on a loaded
// machine.
const int kReaderAwayMs = 1500;
const int kAtOnceMs = 500;

// Standard output a pipe root made, for a service that runs as nobody (with or without /proc, on a kernel
// with or without RWF_NOWAIT for pipes), with its page slots all full while most of its bytes are free, and
// its reader away for a while: no printing call and no fork from another thread waits for the reader, and
// every line is there once it reads.
TEST_P(AnotherUsersFullPipeTest, NoPrintOrForkWaitsForItsReader) {
    const int kLines = 20;
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    const int queued = FillPipeSlots(out.write);
    ASSERT_GT(queued, 0);
    // A count of its bytes would say a line and a spare page fit.
    ASSERT_LT(queued + 2 * PIPE_BUF, fcntl(out.write, F_GETPIPE_SZ));
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        if (GetParam().withoutProc) {
            LeaveProc();
        }
        g_bRefuseNowait.store(GetParam().withoutNowait);
        DropToNobody();
        std::atomic<bool> printing{false};
        std::atomic<long> longestPrintMs{0};
        std::thread printer([&] {
            printing.store(true);
            for (int line = 0; line < kLines; line++) {
                const auto start = std::chrono::steady_clock::now();
                dravo_vbn::Print("line %d\n", line);
                const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::steady_clock::now() - start)
                                                      .count());
                longestPrintMs.store(std::max(longestPrintMs.load(), ms));
            }
        });
        dravo_vbn::CBoundedWait(kChildMs).Until([&] { return printing.load(); });
        // The other thread is inside its prints, or has done them.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = std::chrono::steady_clock::now();
        const pid_t forked = fork();
        if (forked == 0) {
            _exit(0);
        }
        const long forkMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        int status = 0;
        waitpid(forked, &status, 0);
        printer.join();
        const std::string times =
            "print " + std::to_string(longestPrintMs.load()) + " fork " + std::to_string(forkMs) + "\n";
        (void)!send(turn.fds[1], times.data(), times.size(), MSG_NOSIGNAL);
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(out.write);
    out.write = -1;
    std::string times = dravo_vbn::test::ReadUntil(turn.fds[0], "\n", kReaderAwayMs);
    const std::string read =
        dravo_vbn::test::ReadUntil(out.read, "line " + std::to_string(kLines - 1) + "\n", kChildMs);
    if (times.find('\n') == std::string::npos) {
        times += dravo_vbn::test::ReadUntil(turn.fds[0], "\n", kChildMs);
    }
    const std::string end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    if (end == "exit " + std::to_string(kNoMountNamespace)) {
        GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN), so /proc stays";
    }
    if (end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    long printMs = -1;
    long forkMs = -1;
    ASSERT_EQ(2, sscanf(times.c_str(), "print %ld fork %ld", &printMs, &forkMs)) << times;
    EXPECT_LT(printMs, kAtOnceMs) << "the longest printing call, in ms";
    EXPECT_LT(forkMs, kAtOnceMs) << "the fork, in ms";
    std::vector<std::string> printed;
    for (const std::string& line : Lines(read)) {
        if (line.find_first_not_of('f') != std::string::npos) {
            printed.push_back(line.substr(line.find_first_not_of('f')));
        }
    }
    ASSERT_EQ(static_cast<size_t>(kLines), printed.size());
    for (int line = 0; line < kLines; line++) {
        EXPECT_EQ("line " + std::to_string(line), printed[line]);
    }
}

INSTANTIATE_TEST_SUITE_P(Pipes, AnotherUsersFullPipeTest,
                         testing::Values(TFullPipeCase{"WithProc", false, false},
                                         TFullPipeCase{"WithoutProc", true, false},
                                         TFullPipeCase{"WithoutProcOnAKernelWithoutNowait", true, true}),
                         [](const testing::TestParamInfo<TFullPipeCase>& info) {
                             return std::string(info.param.name);
                         });

struct TKeptUpCase {
    const char* name;
    EOutput output;
    // The reader's pause after each read, in microseconds; 0 reads as fast as it can.
    int readerPauseUs;
    // The application writes lines of its own beside the library's, on a thread of its own.
    bool applicationLines;
};

class ReaderKeepsUpTest : public testing::TestWithParam<TKeptUpCase> {};

// What the reader of one burst found: the library's lines in the order they came, the lines told as given
// up, and the most it found waiting in the stream at one read.
struct TBurstRead {
    std::string end;
    std::vector<std::string> lines;
    uint64_t counted = 0;
    size_t mostWaiting = 0;
};

// A burst of kLines library lines (with the application's own beside them where the case says) into the
// case's stream, read as the case says.
TBurstRead ReadBurst(const TKeptUpCase& kase, int kLines) {
    TBurstRead burst;
    TOutput out(kase.output, "");
    if (out.write < 0) {
        burst.end = "no stream";
        return burst;
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        // The application writes as fast as the stream takes its lines, keeping it full, until the library's
        // last line; the library's come at a pace the reader's share keeps up with.
        std::atomic<bool> printing{true};
        std::thread application;
        if (kase.applicationLines) {
            application = std::thread([&printing] {
                for (int line = 0; printing.load(); line++) {
                    const std::string own = "APP " + std::to_string(line) + "\n";
                    (void)!::write(STDOUT_FILENO, own.data(), own.size());
                }
            });
        }
        const std::string tail(kase.readerPauseUs == 0 ? 0 : 80, 'l');
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d%s\n", line, tail.c_str());
            if (kase.applicationLines && line % 10 == 9) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        printing.store(false);
        if (application.joinable()) {
            application.join();
        }
        dravo_vbn::test::FlushPrintedGenerously();
        (void)!::write(STDOUT_FILENO, "END\n", 4);
        _exit(0);
    }
    if (child < 0) {
        burst.end = "no child";
        return burst;
    }
    close(out.write);
    out.write = -1;
    // The reader keeps up on a loaded machine too: it goes ahead of the child's threads where it may.
    const int priority = getpriority(PRIO_PROCESS, 0);
    const pid_t reader = static_cast<pid_t>(gettid());
    setpriority(PRIO_PROCESS, reader, priority - 10);
    std::string read;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildMs);
    // A slow reader takes a little at a time, so that the application's lines keep the stream nearly full.
    std::vector<char> chunk(kase.readerPauseUs == 0 ? 64 * 1024 : 4096);
    while (read.compare(read.size() < 4 ? 0 : read.size() - 4, 4, "END\n") != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd ready = {out.read, POLLIN, 0};
        const ssize_t got = poll(&ready, 1, 100) == 1 ? ::read(out.read, chunk.data(), chunk.size()) : 0;
        if (got < 0 && errno != EINTR) {
            break;
        }
        read.append(chunk.data(), got > 0 ? static_cast<size_t>(got) : 0);
        burst.mostWaiting = std::max(burst.mostWaiting, got > 0 ? static_cast<size_t>(got) : 0);
        if (kase.readerPauseUs > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(kase.readerPauseUs));
        }
    }
    setpriority(PRIO_PROCESS, reader, priority);
    burst.end = dravo_vbn::test::AwaitEnd(child, kChildMs);
    for (const std::string& line : Lines(read)) {
        if (line.compare(0, 4, "APP ") != 0 && line != "END") {
            burst.lines.push_back(line);
        }
    }
    burst.counted = TakeOutCounts(&burst.lines);
    return burst;
}

// A stream whose reader keeps up: a burst of library lines (with the application's own beside them, in one
// case) all arrive, and none is told as given up. A reader that finds half as much waiting in the stream at
// one read as the library keeps for it has let the stream fill, as one starved of a processor on a loaded
// machine does, whatever the library does, and is no reader that keeps up: its burst is tried again, and
// shows only what holds for any reader, each line arrived in order or counted. Where no burst had a reader
// that kept up, the test says so and shows no more than that.
TEST_P(ReaderKeepsUpTest, EveryLineArrives) {
    const int kLines = GetParam().readerPauseUs == 0 ? 20000 : 2000;
    const int kBursts = 3;
    // Half of the 64 KiB the library keeps: a Unix socket spends a piece of its buffer on each short line
    // written alone, so it can be full with less than that waiting.
    const size_t kBehindBytes = 32 * 1024;
    size_t mostWaiting = 0;
    for (int burst = 0; burst < kBursts; burst++) {
        const TBurstRead read = ReadBurst(GetParam(), kLines);
        ASSERT_EQ("exit 0", read.end) << "burst " << burst;
        int last = -1;
        for (const std::string& line : read.lines) {
            int number = -1;
            ASSERT_EQ(1, sscanf(line.c_str(), "line %d", &number)) << line;
            ASSERT_GT(number, last) << "burst " << burst << ": out of order or twice";
            last = number;
        }
        ASSERT_EQ(static_cast<uint64_t>(kLines), read.lines.size() + read.counted)
            << "burst " << burst << ": " << read.lines.size() << " written, " << read.counted << " counted";
        if (read.mostWaiting < kBehindBytes) {
            EXPECT_EQ(0u, read.counted)
                << "lines given up to a reader that found at most " << read.mostWaiting << " bytes waiting";
            return;
        }
        mostWaiting = read.mostWaiting;
    }
    GTEST_SKIP() << "in every burst the reader found " << mostWaiting
                 << " bytes waiting at one read, so it did not keep up";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ReaderKeepsUpTest,
    testing::Values(TKeptUpCase{"ASocketPairReadAtOnce", OUTPUT_SOCKET, 0, false},
                    TKeptUpCase{"ATerminalReadAtOnce", OUTPUT_TERMINAL, 0, false},
                    TKeptUpCase{"ASocketReadSlowlyBesideTheApplicationsLines", OUTPUT_SOCKET, 200, true}),
    [](const testing::TestParamInfo<TKeptUpCase>& info) { return std::string(info.param.name); });

const char kDatagramFiller[] = "filler";

// A datagram socket pair whose sending end fds[1] is full of fillers.
void MakeFullDatagramPair(int (&fds)[2]) {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds));
    while (send(fds[1], kDatagramFiller, strlen(kDatagramFiller), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
}

// The next message on fd that is not a filler, each wait for one at most waitMs; false when none came.
bool NextMessage(int fd, int waitMs, std::string* message) {
    char received[256];
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        const ssize_t got = poll(&ready, 1, waitMs) == 1 ? recv(fd, received, sizeof received, 0) : -1;
        if (got <= 0) {
            return false;
        }
        message->assign(received, static_cast<size_t>(got));
        if (*message != kDatagramFiller) {
            return true;
        }
    }
}

// A datagram socket full for a while: the lines kept for it still go out one to a message, as a reader that
// takes each message for a record expects.
TEST(DatagramOutputTest, LinesKeptGoOutOneToAMessage) {
    const int kLines = 5;
    int fds[2];
    MakeFullDatagramPair(fds);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(fds[1]);
    ASSERT_TRUE(turn.Taken());
    std::vector<std::string> messages;
    std::string message;
    while (messages.size() < static_cast<size_t>(kLines) && NextMessage(fds[0], kChildMs, &message)) {
        messages.push_back(message);
    }
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    close(fds[0]);
    ASSERT_EQ(static_cast<size_t>(kLines), messages.size());
    for (int line = 0; line < kLines; line++) {
        EXPECT_EQ("line " + std::to_string(line) + "\n", messages[line]);
    }
}

// Each message a datagram socket carried holds one line, the last one printed last, some lines were given
// up, and those written and those counted come to the lines printed.
void ExpectOneLineAMessage(const std::vector<std::string>& messages, int printed) {
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ("last line\n", messages.back());
    std::vector<std::string> lines;
    for (const std::string& text : messages) {
        EXPECT_EQ(text.size() - 1, text.find('\n')) << text;
        lines.push_back(text.substr(0, text.find('\n')));
    }
    const uint64_t counted = TakeOutCounts(&lines);
    EXPECT_GT(counted, 0u);
    EXPECT_EQ(static_cast<uint64_t>(printed), lines.size() + counted);
}

// A datagram socket full while a burst passes the bound of the lines kept: the count of those given up goes
// in a message of its own too, ahead of the next line's, so that a reader that takes each message for a
// record finds one line in each.
TEST(DatagramOutputTest, TheCountOfLinesGivenUpGoesInAMessageOfItsOwn) {
    const int kLines = 2000;
    int fds[2];
    MakeFullDatagramPair(fds);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d %s\n", line, std::string(60, 'l').c_str());
        }
        turn.Tell();
        if (!turn.Wait()) {
            _exit(1);
        }
        dravo_vbn::Print("last line\n");
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(fds[1]);
    ASSERT_TRUE(turn.Taken());
    std::vector<std::string> messages;
    std::string message;
    // What the burst left, until the socket stays quiet; then the line after it.
    const std::string lastLine = "last line\n";
    for (bool last = false;
         messages.empty() || messages.back().size() < lastLine.size() ||
         messages.back().compare(messages.back().size() - lastLine.size(), lastLine.size(), lastLine) != 0;) {
        if (NextMessage(fds[0], last ? kChildMs : 300, &message)) {
            messages.push_back(message);
        } else if (last) {
            break;
        } else {
            last = true;
            turn.Give();
        }
    }
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    close(fds[0]);
    ExpectOneLineAMessage(messages, kLines + 1);
}

// A line no datagram takes (longer than the socket's buffer) is given up, and the next line finds the socket
// full: the writer's thread, waiting for room, writes the count in a message of its own there too.
TEST(DatagramOutputTest, TheWritersThreadWritesTheCountInAMessageOfItsOwn) {
    int fds[2];
    MakeFullDatagramPair(fds);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dravo_vbn::Print("%s\n", std::string(1024 * 1024, 'x').c_str());
        dravo_vbn::Print("last line\n");
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(fds[1]);
    // The writer's thread is waiting in its write when the reader comes.
    EXPECT_TRUE(
        dravo_vbn::CBoundedWait(kChildMs).Until([&] { return !ThreadNamed(child, "print").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> messages;
    std::string message;
    while ((messages.empty() || messages.back() != "last line\n") &&
           NextMessage(fds[0], kChildMs, &message)) {
        messages.push_back(message);
    }
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    close(fds[0]);
    ExpectOneLineAMessage(messages, 2);
}

}  // namespace
