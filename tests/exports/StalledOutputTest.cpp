// The library in an application whose standard output is a pipe that stops draining while its reader stays
// (a stalled log collector, a paused terminal): no object, Release or exit waits for it, and once the
// reader drains the pipe the lines come out whole and in order, with the count of those given up said in
// the next one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exports/HostRun.h"
#include "support/LoopbackPeer.h"
#include "support/PipeSlots.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace {

using dravo_vbn::test::Lines;

using dravo_vbn::test::CHostRun;
using dravo_vbn::test::kChildMs;
using dravo_vbn::test::ReadUntil;

// Generous for a sanitized child on a busy machine, far below a hang.
const int kEndMs = 60000;
const char kFiller[] = "filler\n";
const char kLoadLine[] = "CVbnRegister.....Init...\n";

// Fills the pipe behind fd with whole filler lines, through a description of the test's own, so that fd
// itself stays blocking for the child that shares it.
void Fill(int fd) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const int filler = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    while (write(filler, kFiller, sizeof kFiller - 1) == static_cast<ssize_t>(sizeof kFiller - 1)) {
    }
    close(filler);
}

// The child's standard output (a pipe kept open and never read unless the case reads it) and its
// standard input, a socket on which the child and the test hand each other the turn.
struct TChild {
    TChild() {
        EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, turn));
    }
    ~TChild() {
        for (int fd : {out[0], out[1], turn[0], turn[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void Start(CHostRun& run) {
        run.Give(turn[1], STDIN_FILENO);
        run.Give(out[1], STDOUT_FILENO);
        ASSERT_TRUE(run.Start());
        close(turn[1]);
        turn[1] = -1;
    }
    void Give() { EXPECT_EQ(1, send(turn[0], "g", 1, MSG_NOSIGNAL)); }
    bool Taken() { return ReadUntil(turn[0], "r", kChildMs) == "r"; }

    int out[2] = {-1, -1};
    int turn[2] = {-1, -1};
};

struct TStallCase {
    const char* name;
    bool fullBeforeStart;
};

class StalledOutputTest : public testing::TestWithParam<TStallCase> {};

// Two objects on a refusing front: each thread prints its start line and a connect warning into the full
// pipe; Release (timed in the child) and the process's end wait for none of them.
TEST_P(StalledOutputTest, ObjectsAreReleasedAndTheProcessEnds) {
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort refusing(false);
    TChild child;
    if (GetParam().fullBeforeStart) {
        Fill(child.out[1]);
    }
    CHostRun run({"stalled", scratch.FlowPath(), refusing.Location()}, kEndMs);
    child.Start(run);
    if (!GetParam().fullBeforeStart) {
        EXPECT_NE(std::string::npos, ReadUntil(child.out[0], kLoadLine, kChildMs).find(kLoadLine));
        Fill(child.out[1]);
    }
    child.Give();
    EXPECT_EQ("exit 0", run.End());
}

INSTANTIATE_TEST_SUITE_P(Output, StalledOutputTest,
                         testing::Values(TStallCase{"FullBeforeTheProcessStarts", true},
                                         TStallCase{"FilledAfterTheLoad", false}),
                         [](const testing::TestParamInfo<TStallCase>& info) {
                             return std::string(info.param.name);
                         });

// A service that runs as nobody, its standard output a pipe root made whose page slots are all full while
// most of its bytes are free: the object's thread prints its start line into it, and Release waits for none
// of it; once the reader reads, the line is there.
TEST(StalledOutputTest, ReleaseWaitsForNoPipeOfAnotherUserWithItsSlotsFull) {
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort refusing(false);
    TChild child;
    CHostRun run({"released-as-nobody", scratch.FlowPath() + "nobody/", refusing.Location()}, kEndMs);
    child.Start(run);
    // Filled once the load's line is out, so that the library holds no description of the pipe it opened
    // before the drop.
    EXPECT_NE(std::string::npos, ReadUntil(child.out[0], kLoadLine, kChildMs).find(kLoadLine));
    ASSERT_GT(dravo_vbn::test::FillPipeSlots(child.out[1]), 0);
    close(child.out[1]);
    child.out[1] = -1;
    child.Give();
    // A Release that waits for the reader waits this long, then as long as the test takes to read.
    const bool released = ReadUntil(child.turn[0], "r", 3000) == "r";
    const std::string printed = ReadUntil(child.out[0], "name[.api]\n", kChildMs);
    const std::string end = run.End();
    if (end == "exit 77") {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    EXPECT_TRUE(released);
    EXPECT_NE(std::string::npos, printed.find("name[.api]\n"));
}

// A stop gives the full pipe a bounded chance to take its line, then ends the process.
TEST(StalledOutputTest, AStopEndsTheProcess) {
    dravo_vbn::test::CScratchDir scratch;
    TChild child;
    Fill(child.out[1]);
    CHostRun run({"stop", scratch.FlowPath()}, kEndMs);
    child.Start(run);
    EXPECT_EQ("exit 1", run.End());
}

std::string PortlessLine(const std::string& port) {
    return "Invalid port\xA3\xA1 ServiceName string: tcp://127.0.0.1:" + port;
}

// Where no thread of the library's can be had (a pids limit reached once the application's threads run), the
// object's thread prints into a pipe filled to its last byte that nobody reads: it gives its lines up within
// about a second, so Release keeps its bound; once the reader has come, their count goes out before the next
// line.
TEST(StalledOutputTest, WithoutAThreadReleaseKeepsItsBoundAndTheCountIsToldOnceTheReaderComes) {
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort refusing(false);
    TChild child;
    CHostRun run({"threadless-release", scratch.FlowPath(), refusing.Location()}, kEndMs);
    child.Start(run);
    EXPECT_NE(std::string::npos, ReadUntil(child.out[0], kLoadLine, kChildMs).find(kLoadLine));
    Fill(child.out[1]);
    close(child.out[1]);
    child.out[1] = -1;
    child.Give();
    // A Release that waits for the reader waits this long, then as long as the test takes to read.
    const bool released = ReadUntil(child.turn[0], "r", 8000) == "r";
    // The reader comes, and takes what the pipe held.
    std::string printed = ReadUntil(child.out[0], "", 300);
    child.Give();
    printed += ReadUntil(child.out[0], PortlessLine("xlast") + "\n", kChildMs);
    EXPECT_EQ("exit 0", run.End());
    EXPECT_TRUE(released);
    // The fillers, then the count and the next line; what exit says after it may come in the same read.
    std::vector<std::string> lines;
    for (const std::string& line : Lines(printed)) {
        if (line + "\n" != kFiller && (lines.empty() || lines.back() != PortlessLine("xlast"))) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(2u, lines.size()) << testing::PrintToString(lines);
    unsigned long long counted = 0;
    EXPECT_EQ(1, sscanf(lines[0].c_str(),
                        "Warning: %llu lines were not printed: the output did not take them", &counted))
        << lines[0];
    EXPECT_GE(counted, 1u);
    EXPECT_EQ(PortlessLine("xlast"), lines[1]);
}

// More lines than the library keeps, into a pipe full from the start: what was kept comes out whole and in
// order once the pipe drains, and the next line says how many were given up.
TEST(StalledOutputTest, WhenTheReaderDrainsTheKeptLinesComeOutInOrderAndTheGivenUpAreCounted) {
    const int kPrinted = 4000;
    dravo_vbn::test::CScratchDir scratch;
    TChild child;
    Fill(child.out[1]);
    CHostRun run({"drained", scratch.FlowPath(), std::to_string(kPrinted)});
    child.Start(run);
    close(child.out[1]);
    child.out[1] = -1;
    child.Give();
    const bool printing = child.Taken();
    std::string printed;
    if (printing) {
        // Once the first few kept lines are out there is room again for the last one.
        printed = ReadUntil(child.out[0], PortlessLine("x9") + "\n", kChildMs);
        child.Give();
        printed += ReadUntil(child.out[0], PortlessLine("xlast") + "\n", kChildMs);
        child.Give();
    }
    EXPECT_EQ("exit 0", run.End());
    ASSERT_TRUE(printing);

    const std::vector<std::string> lines = Lines(printed);
    size_t at = 0;
    while (at < lines.size() && lines[at] + "\n" == kFiller) {
        at++;
    }
    ASSERT_LT(at, lines.size());
    EXPECT_EQ("CVbnRegister.....Init...", lines[at++]);
    EXPECT_EQ("Info: using static connect reactor=[0]. ", lines[at++]);
    int kept = 0;
    while (at < lines.size() && lines[at] == PortlessLine("x" + std::to_string(kept))) {
        at++;
        kept++;
    }
    EXPECT_GE(kept, 10);
    EXPECT_LT(kept, kPrinted);
    ASSERT_EQ(at + 2, lines.size()) << "after " << kept << " kept lines:\n"
                                    << (at < lines.size() ? lines[at] : std::string("(none)"));
    EXPECT_EQ("Warning: " + std::to_string(kPrinted - kept) +
                  " lines were not printed: the output did not take them",
              lines[at]);
    EXPECT_EQ(PortlessLine("xlast"), lines[at + 1]);
}

}  // namespace
