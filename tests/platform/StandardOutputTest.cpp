// The library's lines on the standard outputs a service meets: a pipe or a terminal of another user after a
// privilege drop, no /proc, a file, a socket; a terminal nobody reads while no descriptor is free; a line
// longer than the writer keeps. Each case runs in a forked child, whose writer starts clean.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/Print.h"
#include "support/ChildProcess.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"

namespace {

// Generous for a sanitized child on a loaded machine, far below a hang.
const int kChildMs = 20000;
// A child's status for a case the machine cannot give it; the test skips.
const int kNoMountNamespace = 77;
const int kNoUserDrop = 78;
const uid_t kNobody = 65534;

enum EOutput { OUTPUT_PIPE, OUTPUT_TERMINAL, OUTPUT_FILE, OUTPUT_SOCKET };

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
        dravo_vbn::FlushPrinted();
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
                  dravo_vbn::FlushPrinted();
              }));
    close(out.write);
    out.write = -1;
    const std::string printed = dravo_vbn::test::ReadToEnd(out.read, kChildMs);
    out.read = -1;
    EXPECT_EQ(line.size(), printed.size());
    EXPECT_TRUE(printed == line);
}

}  // namespace
