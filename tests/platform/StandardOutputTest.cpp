// The library's lines on the standard outputs a service meets: a pipe or a terminal of another user after a
// privilege drop, no /proc, a file, a socket; a terminal nobody reads while no descriptor is free; a line
// longer than the writer keeps. Each case runs in a forked child, whose writer starts clean.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/BoundedWait.h"
#include "platform/DescriptorGate.h"
#include "platform/LineWriter.h"
#include "platform/Print.h"
#include "platform/ProcessLock.h"
#include "platform/Socket.h"
#include "support/CapturedStdout.h"
#include "support/ChildProcess.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace {

using dravo_vbn::test::Lines;

// Generous for a sanitized child on a loaded machine, far below a hang.
const int kChildMs = 20000;
// A child's status for a case the machine cannot give it; the test skips.
const int kNoMountNamespace = 77;
const int kNoUserDrop = 78;
const uid_t kNobody = 65534;

enum EOutput { OUTPUT_PIPE, OUTPUT_TERMINAL, OUTPUT_FILE, OUTPUT_SOCKET, OUTPUT_TCP };

// Small buffers on both ends of a loopback TCP connection, so that a reader that pauses fills them at once.
const int kTcpBufferBytes = 4096;

// A loopback TCP connection with small buffers: fds[1] the writer's end, fds[0] the reader's; false when
// the machine gives none.
bool SmallTcpConnection(int fds[2]) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bool made = listener >= 0 &&
                setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &kTcpBufferBytes, sizeof kTcpBufferBytes) == 0 &&
                bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                listen(listener, 1) == 0 &&
                getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    fds[1] = made ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    made = fds[1] >= 0 &&
           setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &kTcpBufferBytes, sizeof kTcpBufferBytes) == 0 &&
           connect(fds[1], reinterpret_cast<sockaddr*>(&address), size) == 0;
    fds[0] = made ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (listener >= 0) {
        close(listener);
    }
    return fds[0] >= 0;
}

// The two ends of a standard output the test makes: what the child writes to and what the test reads.
struct TOutput {
    explicit TOutput(EOutput kind, const std::string& fileName) {
        int fds[2] = {-1, -1};
        switch (kind) {
            case OUTPUT_PIPE:
                if (pipe2(fds, O_CLOEXEC) == 0) {
                    read = fds[0];
                    write = fds[1];
                }
                break;
            case OUTPUT_SOCKET:
                if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
                    read = fds[0];
                    write = fds[1];
                }
                break;
            case OUTPUT_TCP:
                if (SmallTcpConnection(fds)) {
                    read = fds[0];
                    write = fds[1];
                } else if (fds[1] >= 0) {
                    close(fds[1]);
                }
                break;
            case OUTPUT_TERMINAL:
                read = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (read >= 0 && grantpt(read) == 0 && unlockpt(read) == 0) {
                    write = open(ptsname(read), O_RDWR | O_NOCTTY | O_CLOEXEC);
                    termios raw;
                    if (write >= 0 && tcgetattr(write, &raw) == 0) {
                        cfmakeraw(&raw);
                        tcsetattr(write, TCSANOW, &raw);
                    }
                }
                break;
            case OUTPUT_FILE:
                write = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                break;
        }
    }
    ~TOutput() {
        for (int fd : {read, write}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    int read = -1;
    int write = -1;
};

// Runs body in a child whose standard output is out, and gives how it ended ("exit N", "hung" ...).
std::string InChild(int out, const std::function<void()>& body) {
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        body();
        _exit(0);
    }
    return child > 0 ? dravo_vbn::test::AwaitEnd(child, kChildMs) : "no child";
}

// In the child: a mount namespace of its own without /proc, or the status that says the machine has none.
void LeaveProc() {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0) {
        _exit(kNoMountNamespace);
    }
}

// In the child: the user and groups of nobody for good, as a service drops root.
void DropToNobody() {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(kNoUserDrop);
    }
}

struct TReachCase {
    const char* name;
    EOutput output;
    bool dropUser;
    bool withoutProc;
};

class LinesReachTheOutputTest : public testing::TestWithParam<TReachCase> {};

TEST_P(LinesReachTheOutputTest, WhoeverMadeItAndWithOrWithoutProc) {
    const int kLines = 10;
    dravo_vbn::test::CScratchDir scratch;
    const std::string fileName = scratch.FlowPath() + "output";
    TOutput out(GetParam().output, fileName);
    ASSERT_GE(out.write, 0);
    const std::string end = InChild(out.write, [&] {
        if (GetParam().withoutProc) {
            LeaveProc();
        }
        if (GetParam().dropUser) {
            DropToNobody();
        }
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        dravo_vbn::test::FlushPrintedGenerously();
    });
    if (end == "exit " + std::to_string(kNoMountNamespace)) {
        GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN), so /proc stays";
    }
    if (end == "exit " + std::to_string(kNoUserDrop)) {
        GTEST_SKIP() << "cannot drop to uid 65534 here (needs root)";
    }
    EXPECT_EQ("exit 0", end);
    std::string expected;
    for (int line = 0; line < kLines; line++) {
        expected += "line " + std::to_string(line) + "\n";
    }
    close(out.write);
    out.write = -1;
    std::string printed;
    if (GetParam().output == OUTPUT_FILE) {
        printed = dravo_vbn::test::ReadToEnd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC), kChildMs);
    } else {
        // A terminal's reader sees no end: it reads what the child wrote.
        printed = dravo_vbn::test::ReadUntil(out.read, expected, kChildMs);
    }
    EXPECT_EQ(expected, printed);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, LinesReachTheOutputTest,
    testing::Values(TReachCase{"APipeOfItsOwnUser", OUTPUT_PIPE, false, false},
                    TReachCase{"RootsPipeAfterADropToNobody", OUTPUT_PIPE, true, false},
                    TReachCase{"RootsTerminalAfterADropToNobody", OUTPUT_TERMINAL, true, false},
                    TReachCase{"APipeWithoutProc", OUTPUT_PIPE, false, true},
                    TReachCase{"ATerminalWithoutProc", OUTPUT_TERMINAL, false, true},
                    TReachCase{"AFileAfterADropToNobody", OUTPUT_FILE, true, false},
                    TReachCase{"ASocketAfterADropToNobody", OUTPUT_SOCKET, true, false}),
    [](const testing::TestParamInfo<TReachCase>& info) { return std::string(info.param.name); });

// Takes every free descriptor, with the limit lowered so that this takes a few; gives the first taken.
int UseUpDescriptors() {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
    while (open("/dev/null", O_RDONLY | O_CLOEXEC) >= 0) {
    }
    return first;
}

void* PrintALongLine(void*) {
    dravo_vbn::Print("%s\n", std::string(16 * 1024, 'x').c_str());
    return nullptr;
}

// A terminal nobody reads with a little room left, no descriptor free: a thread's line waits for no
// write, and fork and exit then wait for none.
TEST(StandardOutputTest, ATerminalNobodyReadsWithNoDescriptorFreeHoldsUpNoPrintForkOrExit) {
    TOutput out(OUTPUT_TERMINAL, "");
    ASSERT_GE(out.write, 0);
    const std::string end = InChild(out.write, [&] {
        const int filler = open(ptsname(out.read), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const std::string block(1024, 'f');
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
        // A little room, as soon as the terminal says it has some.
        for (pollfd writable = {out.write, POLLOUT, 0}; poll(&writable, 1, 20) == 0;) {
            char room[64];
            if (::read(out.read, room, sizeof room) <= 0) {
                _exit(1);
            }
        }
        // As at the library's load, the writer is made before the shortage.
        dravo_vbn::FlushPrinted();
        const int firstTaken = UseUpDescriptors();
        // A plain thread: the sanitizer checks a class's type with a pipe of its own, which a full table
        // refuses.
        pthread_t printer;
        if (pthread_create(&printer, nullptr, PrintALongLine, nullptr) != 0) {
            _exit(1);
        }
        pthread_join(printer, nullptr);
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            _exit(1);
        }
        // The sanitizer's checks at exit need descriptors of their own; the writer needs none.
        for (int fd = firstTaken; fd < 64; fd++) {
            close(fd);
        }
        exit(0);
    });
    EXPECT_EQ("exit 0", end);
}

// A line longer than the writer keeps goes out whole to an output that takes it.
TEST(StandardOutputTest, ALineLongerThanTheBoundReachesAnOutputThatTakesIt) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    const std::string line = std::string(100 * 1024, 'x') + "\n";
    // Room for the whole line at once.
    ASSERT_GE(fcntl(out.write, F_SETPIPE_SZ, 1024 * 1024), static_cast<int>(line.size()));
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  dravo_vbn::Print("%s", line.c_str());
                  dravo_vbn::test::FlushPrintedGenerously();
              }));
    close(out.write);
    out.write = -1;
    const std::string printed = dravo_vbn::test::ReadToEnd(out.read, kChildMs);
    out.read = -1;
    EXPECT_EQ(line.size(), printed.size());
    EXPECT_TRUE(printed == line);
}

// A file on a file system that fills: a line cut by the full disk is ended before the next line, so the
// count and the next line stand on lines of their own once there is room again.
TEST(StandardOutputTest, ALineCutByAFullDiskIsEndedBeforeTheNext) {
    dravo_vbn::test::CScratchDir scratch;
    const std::string disk = scratch.FlowPath() + "disk";
    ASSERT_EQ(0, mkdir(disk.c_str(), 0700));
    TOutput result(OUTPUT_PIPE, "");
    ASSERT_GE(result.write, 0);
    // Long enough that a page boundary falls inside one.
    const std::string tail(100, '.');
    const std::string end = InChild(result.write, [&] {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0) {
            _exit(kNoMountNamespace);
        }
        const std::string fillerName = disk + "/filler";
        const int filler = open(fillerName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string page(4096, 'f');
        for (int pages = 0; pages < 3; pages++) {
            (void)!::write(filler, page.data(), page.size());
        }
        close(filler);
        const std::string outputName = disk + "/output";
        const int output = open(outputName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int result = dup(STDOUT_FILENO);
        dup2(output, STDOUT_FILENO);
        for (int line = 0; line < 100; line++) {
            dravo_vbn::Print("line %d %s\n", line, tail.c_str());
        }
        dravo_vbn::test::FlushPrintedGenerously();
        unlink(fillerName.c_str());
        dravo_vbn::Print("after\n");
        dravo_vbn::test::FlushPrintedGenerously();
        char text[8192];
        const ssize_t size = pread(output, text, sizeof text, 0);
        (void)!::write(result, text, size > 0 ? static_cast<size_t>(size) : 0);
    });
    if (end == "exit " + std::to_string(kNoMountNamespace)) {
        GTEST_SKIP() << "no mount namespace of its own here (needs CAP_SYS_ADMIN) for a small file system";
    }
    EXPECT_EQ("exit 0", end);
    close(result.write);
    result.write = -1;
    const std::vector<std::string> lines = Lines(dravo_vbn::test::ReadToEnd(result.read, kChildMs));
    result.read = -1;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ("after", lines.back());
    EXPECT_EQ(0u, lines[lines.size() - 2].find("Warning: ")) << lines[lines.size() - 2];
    size_t whole = 0;
    while (whole < lines.size() - 2 && lines[whole] == "line " + std::to_string(whole) + " " + tail) {
        whole++;
    }
    EXPECT_GE(whole, 10u);
    // At most the one line the disk cut, ended, before the count.
    EXPECT_LE(lines.size() - 2 - whole, 1u);
    if (whole < lines.size() - 2) {
        const std::string full = "line " + std::to_string(whole) + " " + tail;
        EXPECT_EQ(0u, full.find(lines[whole])) << lines[whole];
    }
}

// A terminal paused again and again (as with Ctrl-S and Ctrl-Q) while the application writes lines of its
// own beside the library's: no line of the library is cut by one of the application's.
// A terminal whose output is paused (Ctrl-S) and resumed, and a TCP connection whose reader stops now and
// then: whichever way the stream stalls, the application's own lines never land inside one of the library's.
class PausedOutputTest : public testing::TestWithParam<EOutput> {};

TEST_P(PausedOutputTest, NoLineOfTheLibraryIsCutByTheApplicationsOwn) {
    TOutput out(GetParam(), "");
    ASSERT_GE(out.write, 0);
    // A terminal that is nearly full takes part of a line, and the system tells a writer no room to check
    // first: the terminal's lines all fit in what it holds (about 14 KiB here), so that only the pauses stall
    // it, however slowly a loaded machine lets the reader read.
    const int kLines = GetParam() == OUTPUT_TERMINAL ? 24 : 400;
    const std::string tail(300, 'l');
    // A process of its own reads the stream, pausing it every few reads and resuming it, until the child's
    // last line; then it hands over what it read.
    TOutput result(OUTPUT_PIPE, "");
    ASSERT_GE(result.write, 0);
    // Room for all it read, which the test reads once both have ended.
    ASSERT_GE(fcntl(result.write, F_SETPIPE_SZ, 1024 * 1024), 512 * 1024);
    const pid_t reader = fork();
    if (reader == 0) {
        std::string read;
        for (int round = 0; read.find("END\n") == std::string::npos; round++) {
            if (GetParam() == OUTPUT_TERMINAL) {
                tcflow(out.write, round % 2 == 0 ? TCOOFF : TCOON);
                read += dravo_vbn::test::ReadUntil(out.read, "END\n", round % 2 == 0 ? 2 : 5);
            } else if (round % 2 == 0) {
                usleep(3000);
            } else {
                read += dravo_vbn::test::ReadUntil(out.read, "END\n", 2);
            }
            if (round > 100000) {
                break;
            }
        }
        if (GetParam() == OUTPUT_TERMINAL) {
            tcflow(out.write, TCOON);
        }
        (void)!::write(result.write, read.data(), read.size());
        _exit(0);
    }
    ASSERT_GT(reader, 0);
    close(result.write);
    result.write = -1;
    const std::string end = InChild(out.write, [&] {
        std::thread application([kLines] {
            for (int line = 0; line < kLines; line++) {
                const std::string own = "APP " + std::to_string(line) + "\n";
                (void)!::write(STDOUT_FILENO, own.data(), own.size());
            }
        });
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("library %d %s\n", line, tail.c_str());
        }
        application.join();
        dravo_vbn::test::FlushPrintedGenerously();
        (void)!::write(STDOUT_FILENO, "END\n", 4);
    });
    EXPECT_EQ("exit 0", end);
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(reader, kChildMs));
    const std::string printed = dravo_vbn::test::ReadToEnd(result.read, kChildMs);
    result.read = -1;
    int library = 0;
    for (const std::string& line : Lines(printed)) {
        // The application's lines, and the count of the library's that the paused stream did not take.
        if (line.compare(0, 4, "APP ") == 0 || line == "END" || line.compare(0, 9, "Warning: ") == 0) {
            continue;
        }
        EXPECT_TRUE(line.compare(0, 8, "library ") == 0 && line.size() > tail.size() &&
                    line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << line;
        library++;
    }
    EXPECT_GT(library, 0);
}

INSTANTIATE_TEST_SUITE_P(Stalls, PausedOutputTest, testing::Values(OUTPUT_TERMINAL, OUTPUT_TCP),
                         [](const testing::TestParamInfo<EOutput>& info) {
                             return std::string(info.param == OUTPUT_TERMINAL ? "Terminal" : "Tcp");
                         });

// The child's end of a socket on which it and the test hand each other the turn.
struct TTurn {
    TTurn() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)); }
    ~TTurn() {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // In the child.
    void Tell() { (void)!send(fds[1], "t", 1, MSG_NOSIGNAL); }
    bool Wait() { return dravo_vbn::test::ReadUntil(fds[1], "t", kChildMs) == "t"; }
    // In the test.
    void Give() { EXPECT_EQ(1, send(fds[0], "t", 1, MSG_NOSIGNAL)); }
    bool Taken() { return dravo_vbn::test::ReadUntil(fds[0], "t", kChildMs) == "t"; }
    int fds[2] = {-1, -1};
};

// Fills the pipe behind fd through a non-blocking description of its own, fd itself left blocking.
void FillPipe(int fd) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const int filler = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block = std::string(511, 'f') + "\n";
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
}

// What the test reads of an output once the child has ended (a file) or until text arrives.
std::string ReadOutput(TOutput& out, EOutput kind, const std::string& fileName, const std::string& text) {
    close(out.write);
    out.write = -1;
    if (kind == OUTPUT_FILE) {
        return dravo_vbn::test::ReadToEnd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC), kChildMs);
    }
    return dravo_vbn::test::ReadUntil(out.read, text, kChildMs);
}

// Sums the counts of lines given up that the text says, and takes those lines out of it.
uint64_t TakeOutCounts(std::vector<std::string>* lines) {
    uint64_t counted = 0;
    std::vector<std::string> rest;
    for (const std::string& line : *lines) {
        unsigned long long count = 0;
        if (sscanf(line.c_str(), "Warning: %llu lines were not printed", &count) == 1) {
            counted += count;
        } else {
            rest.push_back(line);
        }
    }
    *lines = rest;
    return counted;
}

enum EEnd { END_EXIT_AT_ONCE, END_ABORT, END_KILL, END_DAEMON };

struct TAbruptCase {
    const char* name;
    EOutput output;
    EEnd end;
};

class AbruptEndTest : public testing::TestWithParam<TAbruptCase> {};

// The application writes a line of its own, then has the library print one, ten times on one thread, and
// the process ends at once: every line is there, in the order of the calls.
TEST_P(AbruptEndTest, EveryLineIsThereInTheOrderOfTheCalls) {
    const int kLines = 10;
    dravo_vbn::test::CScratchDir scratch;
    const std::string fileName = scratch.FlowPath() + "output";
    TOutput out(GetParam().output, fileName);
    ASSERT_GE(out.write, 0);
    const std::string end = InChild(out.write, [&] {
        const struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        for (int line = 0; line < kLines; line++) {
            const std::string own = "APP " + std::to_string(line) + "\n";
            (void)!::write(STDOUT_FILENO, own.data(), own.size());
            dravo_vbn::Print("library %d\n", line);
        }
        switch (GetParam().end) {
            case END_EXIT_AT_ONCE:
                _exit(0);
            case END_ABORT:
                abort();
            case END_KILL:
                raise(SIGKILL);
                _exit(1);
            case END_DAEMON:
                // The parent leaves with _exit, the child goes on without the parent's threads.
                if (daemon(1, 1) == 0) {
                    _exit(0);
                }
                _exit(1);
        }
    });
    EXPECT_NE("hung", end);
    std::string expected;
    for (int line = 0; line < kLines; line++) {
        expected += "APP " + std::to_string(line) + "\nlibrary " + std::to_string(line) + "\n";
    }
    EXPECT_EQ(expected, ReadOutput(out, GetParam().output, fileName, expected));
}

const TAbruptCase kAbruptCases[] = {
    {"FileAtExit", OUTPUT_FILE, END_EXIT_AT_ONCE},
    {"FileAtAbort", OUTPUT_FILE, END_ABORT},
    {"FileAtAKill", OUTPUT_FILE, END_KILL},
    {"FileAtDaemon", OUTPUT_FILE, END_DAEMON},
    {"TerminalAtExit", OUTPUT_TERMINAL, END_EXIT_AT_ONCE},
    {"TerminalAtAbort", OUTPUT_TERMINAL, END_ABORT},
    {"TerminalAtAKill", OUTPUT_TERMINAL, END_KILL},
    {"TerminalAtDaemon", OUTPUT_TERMINAL, END_DAEMON},
    {"SocketAtExit", OUTPUT_SOCKET, END_EXIT_AT_ONCE},
    {"SocketAtAbort", OUTPUT_SOCKET, END_ABORT},
    {"SocketAtAKill", OUTPUT_SOCKET, END_KILL},
    {"SocketAtDaemon", OUTPUT_SOCKET, END_DAEMON},
    {"TcpAtExit", OUTPUT_TCP, END_EXIT_AT_ONCE},
    {"TcpAtAbort", OUTPUT_TCP, END_ABORT},
    {"PipeAtExit", OUTPUT_PIPE, END_EXIT_AT_ONCE},
    {"PipeAtAKill", OUTPUT_PIPE, END_KILL},
};

INSTANTIATE_TEST_SUITE_P(Ends, AbruptEndTest, testing::ValuesIn(kAbruptCases),
                         [](const testing::TestParamInfo<TAbruptCase>& info) {
                             return std::string(info.param.name);
                         });

// In the child: no thread can be started any more, as under a container's pids limit.
void RefuseThreads() {
    DropToNobody();
    const struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) {
        _exit(kNoUserDrop);
    }
}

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

// A burst into a pipe nobody reads until it has ended, with nothing printed after: the lines that arrive
// and those counted as given up make all that were printed.
TEST(BurstTest, WhatAPipeDidNotTakeIsCountedAtTheEnd) {
    const int kLines = 20000;
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(out.write);
    out.write = -1;
    ASSERT_TRUE(turn.Taken());
    std::vector<std::string> lines = Lines(dravo_vbn::test::ReadToEnd(out.read, kChildMs));
    out.read = -1;
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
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
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out.write, STDOUT_FILENO);
        fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
        for (int line = 0; line < kLines; line++) {
            dravo_vbn::Print("line %d\n", line);
        }
        // A drain that the full pipe makes give up, as at a stop: the writer has met the full pipe.
        dravo_vbn::FlushPrinted();
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(out.write);
    out.write = -1;
    ASSERT_TRUE(turn.Taken());
    std::vector<std::string> lines = Lines(dravo_vbn::test::ReadToEnd(out.read, kChildMs));
    out.read = -1;
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    std::vector<std::string> printed;
    for (const std::string& line : lines) {
        if (line.find_first_not_of('f') != std::string::npos) {
            printed.push_back(line.substr(line.find_first_not_of('f')));
        }
    }
    ASSERT_EQ(static_cast<size_t>(kLines), printed.size());
    for (int line = 0; line < kLines; line++) {
        EXPECT_EQ("line " + std::to_string(line), printed[line]);
    }
}

// A thread of the library inside a slow call that may make a descriptor (a name look-up), while the standard
// streams are open: another thread's line is written at once all the same.
TEST(DescriptorGateTest, AMakerInsideHoldsNoLineWhileTheStreamsAreOpen) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  int hold[2];
                  int entered[2];
                  if (pipe2(hold, O_CLOEXEC) != 0 || pipe2(entered, O_CLOEXEC) != 0) {
                      _exit(1);
                  }
                  std::thread maker([&] {
                      dravo_vbn::CMakingDescriptors making;
                      (void)!::write(entered[1], "e", 1);
                      char byte;
                      (void)!::read(hold[0], &byte, 1);
                  });
                  char byte;
                  (void)!::read(entered[0], &byte, 1);
                  dravo_vbn::Print("line\n");
                  dravo_vbn::FlushPrinted();
                  (void)!::write(STDOUT_FILENO, "flushed\n", 8);
                  (void)!::write(hold[1], "g", 1);
                  maker.join();
              }));
    EXPECT_EQ("line\nflushed\n", ReadOutput(out, OUTPUT_PIPE, "", "flushed\n"));
}

// A process whose standard error is closed forks while a thread of its own is inside a call that may make a
// descriptor: that thread is not in the child, and the child's lines are written.
TEST(DescriptorGateTest, AMakerOfTheParentHoldsNoLineOfTheChild) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ("exit 0", InChild(out.write, [&] {
                  int hold[2];
                  int entered[2];
                  if (pipe2(hold, O_CLOEXEC) != 0 || pipe2(entered, O_CLOEXEC) != 0) {
                      _exit(1);
                  }
                  close(STDERR_FILENO);
                  std::thread maker([&] {
                      dravo_vbn::CMakingDescriptors making;
                      (void)!::write(entered[1], "e", 1);
                      char byte;
                      (void)!::read(hold[0], &byte, 1);
                  });
                  char byte;
                  (void)!::read(entered[0], &byte, 1);
                  const pid_t grandchild = fork();
                  if (grandchild == 0) {
                      dravo_vbn::Print("the child's line\n");
                      dravo_vbn::test::FlushPrintedGenerously();
                      _exit(0);
                  }
                  int status = 0;
                  waitpid(grandchild, &status, 0);
                  (void)!::write(hold[1], "g", 1);
                  maker.join();
              }));
    EXPECT_EQ("the child's line\n", ReadOutput(out, OUTPUT_PIPE, "", "the child's line\n"));
}

// The number of descriptors the process has open.
int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; fd++) {
        count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    return count;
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

// Called with each socket the process makes, before its maker has it; none when null.
void (*g_pOnSocketMade)(int fd) = nullptr;

}  // namespace

// Every socket of the process passes here, so that a test can act in the moment between a socket's making and
// its move above the standard streams.
extern "C" int socket(int domain, int type, int protocol) {
    using TSocket = int (*)(int, int, int);
    static const TSocket real = reinterpret_cast<TSocket>(dlsym(RTLD_NEXT, "socket"));
    const int fd = real(domain, type, protocol);
    if (g_pOnSocketMade != nullptr) {
        g_pOnSocketMade(fd);
    }
    return fd;
}

namespace {

// The receiver of what reaches a socket made while standard output is closed.
int g_nReceiver = -1;
sockaddr_un g_ReceiverAddress;

// The library's new socket stands at 1 for a moment: a line printed then is not written into it.
void PrintWhileMadeAtOne(int fd) {
    if (fd == STDOUT_FILENO &&
        connect(fd, reinterpret_cast<const sockaddr*>(&g_ReceiverAddress), sizeof g_ReceiverAddress) == 0) {
        dravo_vbn::Print("printed while a socket of the library stands at 1\n");
    }
}

// A process with its standard output closed makes a socket, and a line is printed the moment the socket
// stands at 1: the line never goes into the library's socket.
TEST(DescriptorGateTest, ALineNeverGoesIntoASocketTheLibraryIsMaking) {
    TOutput out(OUTPUT_PIPE, "");
    ASSERT_GE(out.write, 0);
    EXPECT_EQ(
        "exit 0", InChild(out.write, [&] {
            g_nReceiver = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            g_ReceiverAddress = {};
            g_ReceiverAddress.sun_family = AF_UNIX;
            // An abstract name: the first byte of the path stays 0.
            snprintf(g_ReceiverAddress.sun_path + 1, sizeof g_ReceiverAddress.sun_path - 1,
                     "line-writer-gate-%d", static_cast<int>(getpid()));
            if (g_nReceiver < 0 || bind(g_nReceiver, reinterpret_cast<const sockaddr*>(&g_ReceiverAddress),
                                        sizeof g_ReceiverAddress) != 0) {
                _exit(1);
            }
            const int output = dup(STDOUT_FILENO);
            close(STDOUT_FILENO);
            g_pOnSocketMade = PrintWhileMadeAtOne;
            const int made = dravo_vbn::SocketOpen(AF_UNIX, SOCK_DGRAM, 0);
            g_pOnSocketMade = nullptr;
            dravo_vbn::test::FlushPrintedGenerously();
            char received[256];
            const ssize_t size = recv(g_nReceiver, received, sizeof received, MSG_DONTWAIT);
            const std::string verdict = size > 0 ? "the socket got: " + std::string(received, size)
                                        : made > STDERR_FILENO ? "clean\n"
                                                               : "not moved\n";
            (void)!::write(output, verdict.data(), verdict.size());
        }));
    EXPECT_EQ("clean\n", ReadOutput(out, OUTPUT_PIPE, "", "\n"));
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

// The path of process pid's thread named name under /proc, or "" while it has none.
std::string ThreadNamed(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* directory = opendir(tasks.c_str());
    std::string found;
    while (directory != nullptr && found.empty()) {
        const dirent* entry = readdir(directory);
        if (entry == nullptr) {
            break;
        }
        const std::string task = tasks + entry->d_name + "/";
        if (entry->d_name[0] != '.' &&
            dravo_vbn::test::ReadToEnd(open((task + "comm").c_str(), O_RDONLY | O_CLOEXEC)) == name + "\n") {
            found = task;
        }
    }
    if (directory != nullptr) {
        closedir(directory);
    }
    return found;
}

// How often the thread at task has given up the processor of its own accord (each sleep and wake-up).
long VoluntarySwitches(const std::string& task) {
    const std::string status =
        dravo_vbn::test::ReadToEnd(open((task + "status").c_str(), O_RDONLY | O_CLOEXEC));
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + sizeof "voluntary_ctxt_switches:" - 1);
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

}  // namespace
