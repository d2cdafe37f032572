// What the tests of the library's printed lines share: the standard outputs a service meets, made by the
// test and handed to a forked child whose writer starts clean, and the steps a child takes to become a
// service of another user or one without /proc.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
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
#include "support/PipeSlots.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "support/TextLines.h"

namespace output_fixture {

using dravo_vbn::test::FillPipeSlots;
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
inline bool SmallTcpConnection(int fds[2]) {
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
inline std::string InChild(int out, const std::function<void()>& body) {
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
inline void LeaveProc() {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0) {
        _exit(kNoMountNamespace);
    }
}

// In the child: the user and groups of nobody for good, as a service drops root.
inline void DropToNobody() {
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0) {
        _exit(kNoUserDrop);
    }
}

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
inline void FillPipe(int fd) {
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    const int filler = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block = std::string(511, 'f') + "\n";
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
}

// What the test reads of an output once the child has ended (a file) or until text arrives.
inline std::string ReadOutput(TOutput& out, EOutput kind, const std::string& fileName,
                              const std::string& text) {
    close(out.write);
    out.write = -1;
    if (kind == OUTPUT_FILE) {
        return dravo_vbn::test::ReadToEnd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC), kChildMs);
    }
    return dravo_vbn::test::ReadUntil(out.read, text, kChildMs);
}

// Sums the counts of lines given up that the text says, and takes those lines out of it.
inline uint64_t TakeOutCounts(std::vector<std::string>* lines) {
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

// In the child: no thread can be started any more, as under a container's pids limit.
inline void RefuseThreads() {
    DropToNobody();
    const struct rlimit one = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) {
        _exit(kNoUserDrop);
    }
}

// The number of descriptors the process has open.
inline int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; fd++) {
        count += fcntl(fd, F_GETFD) >= 0 ? 1 : 0;
    }
    return count;
}

// The path of process pid's thread named name under /proc, or "" while it has none.
inline std::string ThreadNamed(pid_t pid, const std::string& name) {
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
inline long VoluntarySwitches(const std::string& task) {
    const std::string status =
        dravo_vbn::test::ReadToEnd(open((task + "status").c_str(), O_RDONLY | O_CLOEXEC));
    const size_t at = status.find("voluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : atol(status.c_str() + at + sizeof "voluntary_ctxt_switches:" - 1);
}

}  // namespace output_fixture
