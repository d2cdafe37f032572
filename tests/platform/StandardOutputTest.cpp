// The library's lines on the standard outputs a service meets: a pipe or a terminal of another user after a
// privilege drop, no /proc, a file, a socket; a terminal nobody reads while no descriptor is free; a line
// longer than the writer keeps; a full disk; a paused stream; an abrupt end. Each case runs in a forked
// child, whose writer starts clean.
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstring>

#include "platform/OutputFixture.h"

namespace {

// Set in a child that watches its sends of a line "long ..."; the sends that took only part of what they
// were given.
std::atomic<bool> g_bWatchLongSends{false};
std::atomic<int> g_nPartLongSends{0};

}  // namespace

// Every send of the process passes here, so that a child can see a line sent in part.
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    using TSend = ssize_t (*)(int, const void*, size_t, int);
    static const TSend real = reinterpret_cast<TSend>(dlsym(RTLD_NEXT, "send"));
    const ssize_t sent = real(fd, data, size, flags);
    if (g_bWatchLongSends.load(std::memory_order_relaxed) && sent > 0 && static_cast<size_t>(sent) < size &&
        size >= 5 && memcmp(data, "long ", 5) == 0) {
        g_nPartLongSends++;
    }
    return sent;
}

namespace {

using namespace output_fixture;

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

// A line far longer than a Unix socket's piece, with the socket all but full: it is not sent at once, where
// the system would take its first piece and say there is no room for the rest, but by the writer's thread
// once the socket has room for the whole line.
TEST(StandardOutputTest, ALineLongerThanAUnixSocketsPieceIsNotSentInPart) {
    const std::string line = "long " + std::string(60000, 'l') + "\n";
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    const int buffer = 256 * 1024;
    ASSERT_EQ(0, setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer));
    const std::string block(4096, 'f');
    while (send(fds[1], block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    // A little room: the first piece of a long send would go in, the rest not.
    std::vector<char> taken(8192);
    ASSERT_EQ(static_cast<ssize_t>(taken.size()), recv(fds[0], taken.data(), taken.size(), MSG_WAITALL));
    TTurn turn;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], STDOUT_FILENO);
        g_bWatchLongSends.store(true);
        dravo_vbn::Print("%s", line.c_str());
        turn.Tell();
        dravo_vbn::test::FlushPrintedGenerously();
        const std::string parts = std::to_string(g_nPartLongSends.load()) + "\n";
        (void)!::send(turn.fds[1], parts.data(), parts.size(), MSG_NOSIGNAL);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    close(fds[1]);
    ASSERT_TRUE(turn.Taken());
    const std::string read = dravo_vbn::test::ReadUntil(fds[0], "l\n", kChildMs);
    const std::string parts = dravo_vbn::test::ReadUntil(turn.fds[0], "\n", kChildMs);
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kChildMs));
    close(fds[0]);
    EXPECT_EQ("0\n", parts) << "sends that took part of the line";
    const size_t start = read.find_first_not_of('f');
    EXPECT_EQ(line, start == std::string::npos ? read : read.substr(start));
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

enum EEnd { END_EXIT_AT_ONCE, END_ABORT, END_KILL, END_DAEMON };

struct TAbruptCase {
    const char* name;
    EOutput output;
    EEnd end;
    // Bytes the stream holds before the child writes: on a Unix socket past half its buffer, where a guess
    // of its room from the bytes queued says none is left, though a line still goes in one piece.
    size_t held;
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
    const std::string held(GetParam().held, 'f');
    for (size_t sent = 0; sent < held.size();) {
        const ssize_t more =
            send(out.write, held.data() + sent, held.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        ASSERT_GT(more, 0);
        sent += static_cast<size_t>(more);
    }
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
    EXPECT_EQ(held + expected, ReadOutput(out, GetParam().output, fileName, expected));
}

const TAbruptCase kAbruptCases[] = {
    {"FileAtExit", OUTPUT_FILE, END_EXIT_AT_ONCE, 0},
    {"FileAtAbort", OUTPUT_FILE, END_ABORT, 0},
    {"FileAtAKill", OUTPUT_FILE, END_KILL, 0},
    {"FileAtDaemon", OUTPUT_FILE, END_DAEMON, 0},
    {"TerminalAtExit", OUTPUT_TERMINAL, END_EXIT_AT_ONCE, 0},
    {"TerminalAtAbort", OUTPUT_TERMINAL, END_ABORT, 0},
    {"TerminalAtAKill", OUTPUT_TERMINAL, END_KILL, 0},
    {"TerminalAtDaemon", OUTPUT_TERMINAL, END_DAEMON, 0},
    {"SocketAtExit", OUTPUT_SOCKET, END_EXIT_AT_ONCE, 0},
    {"SocketAtAbort", OUTPUT_SOCKET, END_ABORT, 0},
    {"SocketAtAKill", OUTPUT_SOCKET, END_KILL, 0},
    {"SocketAtDaemon", OUTPUT_SOCKET, END_DAEMON, 0},
    {"TcpAtExit", OUTPUT_TCP, END_EXIT_AT_ONCE, 0},
    {"TcpAtAbort", OUTPUT_TCP, END_ABORT, 0},
    {"PipeAtExit", OUTPUT_PIPE, END_EXIT_AT_ONCE, 0},
    {"PipeAtAKill", OUTPUT_PIPE, END_KILL, 0},
    {"SocketMoreThanHalfFullAtAKill", OUTPUT_SOCKET, END_KILL, 120000},
};

INSTANTIATE_TEST_SUITE_P(Ends, AbruptEndTest, testing::ValuesIn(kAbruptCases),
                         [](const testing::TestParamInfo<TAbruptCase>& info) {
                             return std::string(info.param.name);
                         });

// What fstatfs says of every file of the process; 0 for what the file's own file system says.
long g_nFileSystemSays = 0;

}  // namespace

// Every look at a file's file system passes here, so that a test can place standard output on a network
// file system.
extern "C" int fstatfs(int fd, struct statfs* system) {
    using TFstatfs = int (*)(int, struct statfs*);
    static const TFstatfs real = reinterpret_cast<TFstatfs>(dlsym(RTLD_NEXT, "fstatfs"));
    const int result = real(fd, system);
    if (result == 0 && g_nFileSystemSays != 0) {
        system->f_type = g_nFileSystemSays;
    }
    return result;
}

namespace {

struct TFileSystemCase {
    const char* name;
    long magic;
    bool atOnce;
};

class FileSystemTest : public testing::TestWithParam<TFileSystemCase> {};

// A file on a local file system is written by the thread that prints, before the print returns; one on a
// file system whose writes may wait for a server goes to the writer's thread (held back here, so the line
// is not in the file until it is let go).
TEST_P(FileSystemTest, OnlyALocalFileIsWrittenAtOnce) {
    dravo_vbn::test::CScratchDir scratch;
    const std::string fileName = scratch.FlowPath() + "output";
    TOutput out(OUTPUT_FILE, fileName);
    ASSERT_GE(out.write, 0);
    const std::string end = InChild(out.write, [&] {
        g_nFileSystemSays = GetParam().magic;
        dravo_vbn::CLineWriter::Get().HoldThreadBack(true);
        dravo_vbn::Print("line\n");
        const int file = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        char text[16];
        const bool atOnce = pread(file, text, sizeof text, 0) == 5;
        dravo_vbn::CLineWriter::Get().HoldThreadBack(false);
        dravo_vbn::test::FlushPrintedGenerously();
        const bool there = pread(file, text, sizeof text, 0) == 5;
        _exit(!there ? 2 : atOnce == GetParam().atOnce ? 0 : 1);
    });
    EXPECT_EQ("exit 0", end) << "1: written at once or not against the file system's kind; 2: not there";
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, FileSystemTest,
    testing::Values(TFileSystemCase{"Local", 0, true}, TFileSystemCase{"Nfs", NFS_SUPER_MAGIC, false},
                    TFileSystemCase{"Cifs", 0xFF534D42, false}, TFileSystemCase{"Fuse", 0x65735546, false}),
    [](const testing::TestParamInfo<TFileSystemCase>& info) { return std::string(info.param.name); });

}  // namespace
