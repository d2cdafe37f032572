// Lines the writer puts out together in one write: a write never holds more than the stream takes whole at
// that moment, so the application's own lines, written meanwhile, never land inside one of the library's,
// and every line of a burst is written or counted.
#include <algorithm>
#include <cstring>

#include "platform/OutputFixture.h"

namespace {

using namespace output_fixture;

// Set in a child that watches its writes to a terminal; the writes there that held more than one line.
std::atomic<bool> g_bWatchTerminal{false};
std::atomic<int> g_nJoinedTerminalWrites{0};
// Set in a child that watches the writes that took its lines "kept ...": how many, the first's size and
// the longest's.
std::atomic<bool> g_bWatchKept{false};
std::atomic<int> g_nKeptWrites{0};
std::atomic<size_t> g_nFirstKeptWrite{0};
std::atomic<size_t> g_nLongestKeptWrite{0};

}  // namespace

// Every write of the process passes here, so that a child can see how many lines each write to a terminal
// held, and how its lines went into a pipe: the system keeps neither's writes apart for their reader.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using TWrite = ssize_t (*)(int, const void*, size_t);
    static const TWrite real = reinterpret_cast<TWrite>(dlsym(RTLD_NEXT, "write"));
    if (g_bWatchTerminal.load(std::memory_order_relaxed) && isatty(fd) != 0) {
        const char* text = static_cast<const char*>(data);
        if (std::count(text, text + size, '\n') > 1) {
            g_nJoinedTerminalWrites++;
        }
    }
    const ssize_t written = real(fd, data, size);
    if (g_bWatchKept.load(std::memory_order_relaxed) && written > 0 && size >= 5 &&
        memcmp(data, "kept ", 5) == 0) {
        size_t none = 0;
        g_nFirstKeptWrite.compare_exchange_strong(none, size);
        size_t longest = g_nLongestKeptWrite.load();
        while (longest < size && !g_nLongestKeptWrite.compare_exchange_weak(longest, size)) {
        }
        g_nKeptWrites++;
    }
    return written;
}

namespace {

struct TJoinedCase {
    const char* name;
    EOutput output;
    // The send buffer the application asks for on a socket pair (the system makes it twice that); 0 leaves
    // the system's.
    int sendBuffer;
    // How often the reader pauses the terminal (XOFF) and resumes it (XON) while the lines come.
    int pauses;
    // The application's pause after each of its lines, and the reader's after each page it reads, in
    // microseconds.
    int applicationPauseUs;
    int readerPauseUs;
    // The library's lines: a terminal that is nearly full takes part of a line, the one cut the system
    // leaves, so there the lines all fit in what it holds (about 12 KiB), and only the pauses stall it.
    int lines;
};

// A child's status when a write to its terminal held several lines.
const int kJoinedOnATerminal = 3;

// What a reader of the output found of the library's lines.
struct TLibraryLines {
    size_t whole = 0;
    uint64_t counted = 0;
    // The first library line or count that something else cut, or that was cut short.
    std::string cut;
};

// Finds each library line ("library N <tail>") and each count line in text, wherever the application's own
// lines and fragments of them stand around it.
TLibraryLines FindLibraryLines(const std::string& text, const std::string& tail) {
    TLibraryLines found;
    static const std::string kCountEnd = " lines were not printed: the output did not take them\n";
    for (size_t at = 0; (at = text.find("library ", at)) != std::string::npos; at++) {
        const size_t digits = text.find_first_not_of("0123456789", at + 8);
        if (digits == at + 8 || digits == std::string::npos ||
            text.compare(digits, tail.size() + 2, " " + tail + "\n") != 0) {
            found.cut = found.cut.empty() ? text.substr(at, 80) : found.cut;
        } else {
            found.whole++;
        }
    }
    for (size_t at = 0; (at = text.find("Warning: ", at)) != std::string::npos; at++) {
        const size_t digits = text.find_first_not_of("0123456789", at + 9);
        if (digits == at + 9 || digits == std::string::npos ||
            text.compare(digits, kCountEnd.size(), kCountEnd) != 0) {
            found.cut = found.cut.empty() ? text.substr(at, 80) : found.cut;
        } else {
            found.counted += strtoull(text.c_str() + at + 9, nullptr, 10);
        }
    }
    return found;
}

class JoinedLinesTest : public testing::TestWithParam<TJoinedCase> {};

// A burst of the library's lines while an application thread writes numbered lines of its own with write(1),
// to a reader that keeps up: in every run each library line arrives whole or is counted, and no write to a
// terminal holds more than one line.
TEST_P(JoinedLinesTest, NoLineIsCutByTheApplicationsOwnAndEveryLineIsWrittenOrCounted) {
    const int kRuns = 12;
    const int kLines = GetParam().lines;
    const std::string tail(40, 'l');
    for (int run = 0; run < kRuns; run++) {
        TOutput out(GetParam().output, "");
        ASSERT_GE(out.write, 0);
        if (GetParam().sendBuffer > 0) {
            ASSERT_EQ(0, setsockopt(out.write, SOL_SOCKET, SO_SNDBUF, &GetParam().sendBuffer,
                                    sizeof GetParam().sendBuffer));
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(out.write, STDOUT_FILENO);
            g_bWatchTerminal.store(true);
            std::atomic<bool> printing{true};
            std::thread application([&printing, kLines] {
                // As many as the library's at most, which the terminal holds beside them.
                for (int line = 0; printing.load() && line < kLines; line++) {
                    const std::string own = "APP " + std::to_string(line) + "\n";
                    (void)!::write(STDOUT_FILENO, own.data(), own.size());
                    if (GetParam().applicationPauseUs > 0) {
                        std::this_thread::sleep_for(std::chrono::microseconds(GetParam().applicationPauseUs));
                    }
                }
            });
            for (int line = 0; line < kLines; line++) {
                dravo_vbn::Print("library %d %s\n", line, tail.c_str());
            }
            // As at exit, while the application's thread still writes: a bounded drain, then the process
            // ends.
            dravo_vbn::FlushPrinted();
            printing.store(false);
            application.join();
            (void)!::write(STDOUT_FILENO, "END\n", 4);
            _exit(g_nJoinedTerminalWrites.load() > 0 ? kJoinedOnATerminal : 0);
        }
        ASSERT_GT(child, 0);
        std::string read;
        for (int pause = 0; pause < GetParam().pauses; pause++) {
            tcflow(out.write, TCOOFF);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            tcflow(out.write, TCOON);
            read += dravo_vbn::test::ReadUntil(out.read, "END\n", 3);
        }
        close(out.write);
        out.write = -1;
        // A socket's reader keeps up a page at a time, so that the stream is often nearly full.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildMs);
        while (read.find("END\n", read.size() < 4096 ? 0 : read.size() - 4096) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd ready = {out.read, POLLIN, 0};
            char chunk[64 * 1024];
            const size_t most = GetParam().pauses > 0 ? sizeof chunk : 4096;
            const ssize_t got = poll(&ready, 1, 100) == 1 ? ::read(out.read, chunk, most) : 0;
            if (got < 0 && errno != EINTR) {
                break;
            }
            read.append(chunk, got > 0 ? static_cast<size_t>(got) : 0);
            std::this_thread::sleep_for(std::chrono::microseconds(GetParam().readerPauseUs));
        }
        ASSERT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs)) << "run " << run;
        ASSERT_NE(std::string::npos, read.find("END\n")) << "run " << run;
        const TLibraryLines found = FindLibraryLines(read, tail);
        ASSERT_EQ("", found.cut) << "run " << run;
        ASSERT_EQ(static_cast<uint64_t>(kLines), found.whole + found.counted)
            << "run " << run << ": " << found.whole << " written, " << found.counted << " counted";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, JoinedLinesTest,
    testing::Values(TJoinedCase{"ASocketPairWithASmallSendBuffer", OUTPUT_SOCKET, 4096, 0, 0, 100, 2000},
                    TJoinedCase{"ATcpConnectionWithSmallBuffers", OUTPUT_TCP, 0, 0, 0, 1000, 2000},
                    TJoinedCase{"ATerminalPausedAndResumed", OUTPUT_TERMINAL, 0, 16, 50, 0, 150}),
    [](const testing::TestParamInfo<TJoinedCase>& info) { return std::string(info.param.name); });

// Lines kept for a full pipe go out together once its reader comes, as many as one write of PIPE_BUF holds:
// both the writer's thread's write that waited for the reader and the writes at once after it, so that a
// burst drains faster than it keeps more, and none past what a pipe takes in one piece.
TEST(JoinedPipeWritesTest, LinesKeptGoOutTogetherWithinPipeBuf) {
    const int kLines = 150;
    const std::string tail(50, 'l');
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    FillPipe(out.write);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        g_bWatchKept.store(true);
        // All kept before the writer's thread starts, however the threads are scheduled.
        dravo_vbn::CLineWriter::Get().HoldThreadBack(true);
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("kept %d %s\n", line, tail.c_str());
        }
        dravo_vbn::CLineWriter::Get().HoldThreadBack(false);
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        const std::string writes = std::to_string(g_nKeptWrites.load()) + " " +
                                   std::to_string(g_nFirstKeptWrite.load()) + " " +
                                   std::to_string(g_nLongestKeptWrite.load()) + "\n";
        (void)!send(turn.fds[1], writes.data(), writes.size(), MSG_NOSIGNAL);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(out.write);
    out.write = -1;
    ASSERT_TRUE(turn.Taken());
    // The writer's thread is waiting in its write when the reader comes.
    std::string task;
    EXPECT_TRUE(dravo_vbn::CBoundedWait(kChildMs).Until(
        [&] { return !(task = ThreadNamed(child, "print")).empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string last = "kept " + std::to_string(kLines - 1) + " " + tail + "\n";
    const std::string read = dravo_vbn::test::ReadUntil(out.read, last, kChildMs);
    const std::string writes = dravo_vbn::test::ReadUntil(turn.fds[0], "\n", kChildMs);
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    std::vector<std::string> lines;
    for (const std::string& line : Lines(read)) {
        if (line.find_first_not_of('f') != std::string::npos) {
            lines.push_back(line);
        }
    }
    ASSERT_EQ(static_cast<size_t>(kLines), lines.size());
    for (int line = 0; line < kLines; line++) {
        ASSERT_EQ("kept " + std::to_string(line) + " " + tail, lines[line]);
    }
    int count = 0;
    size_t first = 0;
    size_t longest = 0;
    ASSERT_EQ(3, sscanf(writes.c_str(), "%d %zu %zu", &count, &first, &longest)) << writes;
    const size_t line = last.size();
    EXPECT_GT(first, line) << "the thread's write held one line";
    EXPECT_LE(longest, static_cast<size_t>(PIPE_BUF));
    // 150 lines of 60 bytes go in three writes of PIPE_BUF, and a few more where the reader came in between.
    EXPECT_LE(count, 6) << "writes for " << kLines << " lines";
}

}  // namespace
