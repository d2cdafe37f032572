// Children forked inside a callback that return from it: the child's copy of the API's thread ends there,
// and the child with it once nothing of its own runs, whatever the child did before (made and ended an
// object of its own, started a thread of its own).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "KestoQrvcMdApi.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/FrontProcess.h"
#include "support/LoginRecord.h"
#include "support/LoopbackPeer.h"
#include "support/PipeSlots.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "support/WriteLine.h"

namespace {

// Bounded for a hang only: a child that returns from the callback ends at once.
const int kChildWaitMs = 20000;

// ThreadSanitizer cannot follow a child that starts threads after a fork from a process with threads.
#if defined(__SANITIZE_THREAD__)
const bool kChildThreadsSupported = false;
#else
const bool kChildThreadsSupported = true;
#endif

// Past the connection's start, where a sanitizer's allocator may be held by the parent's threads at the fork
// and left held in the child (it keeps no fork handler).
enum ECallbackKind { USER_LOGIN, SUB_MARKET_DATA, DEPTH_MARKET_DATA };

// Logs in, subscribes, and forks once, inside the first callback of its kind; the child runs childBody on
// the copy of the API's thread, then returns from the callback.
class CForkOnceSpi : public CKestoQrvcMdSpi {
public:
    CForkOnceSpi(ECallbackKind kind, std::function<void()> childBody)
        : m_Kind(kind), m_ChildBody(std::move(childBody)), m_pApi(nullptr), m_Parent(getpid()) {}

    void Start(CKestoQrvcMdApi* api) { m_pApi = api; }
    void OnFrontConnected() override {
        if (getpid() == m_Parent) {
            CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("fork", "fork");
            m_pApi->ReqUserLogin(&login, 1);
        }
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField*, int, bool) override {
        if (ForkHere(USER_LOGIN)) {
            char id[] = "kt2501";
            char* ids[] = {id};
            m_pApi->SubscribeMarketData(ids, 1);
        }
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField*, CKestoQrvcRspInfoField*, int, bool) override {
        ForkHere(SUB_MARKET_DATA);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField*) override { ForkHere(DEPTH_MARKET_DATA); }

    std::atomic<pid_t> m_Child{0};

private:
    // False in the child, which has done its part then.
    bool ForkHere(ECallbackKind kind) {
        if (getpid() != m_Parent) {
            return false;
        }
        if (kind != m_Kind || m_Child != 0) {
            return true;
        }
        const pid_t child = fork();
        if (child == 0) {
            m_ChildBody();
            return false;
        }
        m_Child = child;
        return true;
    }

    const ECallbackKind m_Kind;
    const std::function<void()> m_ChildBody;
    CKestoQrvcMdApi* m_pApi;
    const pid_t m_Parent;
};

// The parent's object on a streaming front, forking in a callback of kind; how the child ended.
std::string ForkInACallback(ECallbackKind kind, const std::function<void()>& childBody) {
    // Out of the process: its thread would be allocating for the updates it sends when the child is forked.
    dravo_vbn::test::CFrontProcess front(KESTO_TESTFRONT_PROGRAM, 200);
    std::string address = front.Start();
    if (address.empty()) {
        return "no front";
    }
    dravo_vbn::test::CScratchDir scratch;
    CForkOnceSpi spi(kind, childBody);
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(scratch.FlowPath("parent").c_str(), false, false);
    spi.Start(api);
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    // The parent's first save done before the first callback: a sanitizer's allocator keeps across fork
    // the lock a thread of the parent held at it, and the child's own save would wait for it for good.
    const std::string resumeFile = scratch.FlowPath("parent") + "MduserApiresume.con";
    dravo_vbn::test::Await(kChildWaitMs, 1, [&] { return access(resumeFile.c_str(), F_OK) == 0; });
    api->Init();
    std::string end = "no fork";
    if (dravo_vbn::test::Await(kChildWaitMs, 1, [&] { return spi.m_Child != 0; })) {
        end = dravo_vbn::test::AwaitEnd(spi.m_Child, kChildWaitMs);
    }
    api->Release();
    return end;
}

class ForkedInCallbackTest : public testing::TestWithParam<ECallbackKind> {};

// The child makes an object of its own, starts it and ends it, then returns: the library's own threads
// of the child (the resume file's writer, the line writer) end with the copy, and so does the child.
TEST_P(ForkedInCallbackTest, AChildThatMadeAndReleasedItsOwnObjectEndsWhenItReturns) {
    if (!kChildThreadsSupported) {
        GTEST_SKIP() << "a child starting threads after a fork is beyond ThreadSanitizer";
    }
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort refusing(false);
    const std::string flowPath = scratch.FlowPath("child");
    std::string front = refusing.Location();
    EXPECT_EQ("exit 0", ForkInACallback(GetParam(), [&] {
                  CKestoQrvcMdApi* own = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
                  own->RegisterFront(&front[0]);
                  own->Init();
                  own->Release();
              }));
}

// The child's own object prints a line while the child's standard output is a full pipe: the line waits
// for the pipe in the child's print thread, which ends once it has written it, and the child with it.
TEST_P(ForkedInCallbackTest, AChildWhosePrintThreadHeldALineEndsOnceItIsWritten) {
    if (!kChildThreadsSupported) {
        GTEST_SKIP() << "a child starting threads after a fork is beyond ThreadSanitizer";
    }
    int output[2];
    int printed[2];
    ASSERT_EQ(0, pipe2(output, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(printed, O_CLOEXEC));
    const int filled = dravo_vbn::test::FillPipeSlots(output[1]);
    ASSERT_GT(filled, 0);
    dravo_vbn::test::CScratchDir scratch;
    const std::string flowPath = scratch.FlowPath("child");
    // Drains the pipe only once the child's line is kept, so that it is the print thread that writes it.
    std::string read;
    std::thread reader([&] {
        if (dravo_vbn::test::ReadUntil(printed[0], "p", kChildWaitMs) == "p") {
            read = dravo_vbn::test::ReadUntil(output[0], "Invalid port", kChildWaitMs);
        }
    });
    const std::string end = ForkInACallback(GetParam(), [&] {
        if (dup2(output[1], STDOUT_FILENO) < 0) {
            _exit(9);
        }
        CKestoQrvcMdApi* own = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
        char portless[] = "tcp://127.0.0.1";
        own->RegisterFront(portless);
        (void)!write(printed[1], "p", 1);
        own->Release();
    });
    reader.join();
    EXPECT_EQ("exit 0", end);
    EXPECT_NE(std::string::npos, read.find("Invalid port", filled)) << read.substr(filled);
    for (int fd : {output[0], output[1], printed[0], printed[1]}) {
        close(fd);
    }
}

// A thread that ended stays listed while it was the process's first and others run: only the live ones
// count. Allocates nothing: in a child of a process with threads an allocator's lock may be held for good
// (the sanitizers' own allocators do not reset theirs across fork).
int LiveThreadsOfTheProcess() {
    const int tasks = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int threads = 0;
    char entries[4096];
    for (long n; tasks >= 0 && (n = syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0;) {
        for (long at = 0; at < n;) {
            const dirent64* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.') {
                continue;
            }
            char path[sizeof entry->d_name + 32];
            snprintf(path, sizeof path, "/proc/self/task/%s/stat", entry->d_name);
            char stat[512] = {};
            const int fd = open(path, O_RDONLY | O_CLOEXEC);
            const ssize_t length = fd >= 0 ? read(fd, stat, sizeof stat - 1) : -1;
            close(fd);
            const char* state = length > 0 ? strrchr(stat, ')') : nullptr;
            threads += state != nullptr && state[1] == ' ' && state[2] != 'Z' ? 1 : 0;
        }
    }
    close(tasks);
    return threads;
}

int g_ChildReport = -1;

// The child's own thread: waits, bounded, until it is the only live thread, says so and ends the child.
void* GoOnAlone(void*) {
    bool alone = false;
    for (int ms = 0; ms < kChildWaitMs && !(alone = LiveThreadsOfTheProcess() == 1); ms++) {
        usleep(1000);
    }
    const char* line = alone ? "alone\n" : "not alone\n";
    ssize_t written = write(g_ChildReport, line, strlen(line));
    _exit(written > 0 ? 7 : 8);
}

// The child starts a thread of its own before it returns: only the copy of the API's thread ends, and the
// child's thread goes on alone, to end the child with a status of its own.
TEST_P(ForkedInCallbackTest, AChildsOwnThreadGoesOnAfterTheCopyEnds) {
    if (!kChildThreadsSupported) {
        GTEST_SKIP() << "a child starting threads after a fork is beyond ThreadSanitizer";
    }
    int report[2];
    ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
    g_ChildReport = report[1];
    const std::string end = ForkInACallback(GetParam(), [&] {
        close(report[0]);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, GoOnAlone, nullptr) != 0) {
            _exit(9);
        }
    });
    close(report[1]);
    EXPECT_EQ("exit 7", end);
    EXPECT_EQ("alone\n", dravo_vbn::test::ReadToEnd(report[0], kChildWaitMs));
    close(report[0]);
}

std::string KindName(const testing::TestParamInfo<ECallbackKind>& info) {
    static const char* const kNames[] = {"UserLogin", "SubMarketData", "DepthMarketData"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(CallbackKinds, ForkedInCallbackTest,
                         testing::Values(USER_LOGIN, SUB_MARKET_DATA, DEPTH_MARKET_DATA), KindName);

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
