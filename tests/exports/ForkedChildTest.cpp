// A forking application: a child's own TLS object works whatever the parent's threads were doing in the
// library at the fork, and a parent's object answers every call in the child without waiting on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "LocalEncrypt.h"
#include "init/LibraryInit.h"
#include "sslnetwork/TestPki.h"
#include "sslnetwork/TestTlsFront.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/ConnectionWatch.h"
#include "support/LargeTrustStore.h"
#include "support/LoginRecord.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"
#include "support/WriteLine.h"
#include "testfront/TestFront.h"

namespace {

// ThreadSanitizer cannot follow a child that starts threads after a fork from a process with threads.
#if defined(__SANITIZE_THREAD__)
const bool kChildThreadsSupported = false;
#else
const bool kChildThreadsSupported = true;
#endif

// AddressSanitizer's allocator takes no lock across a fork: a child forked while other threads allocate
// heavily (the salted hashes allocate at every round) may inherit its locks in a state that a thread the
// child starts waits on for good.
#if defined(__SANITIZE_ADDRESS__)
const bool kChildThreadsBesideAllocatingThreads = false;
#else
const bool kChildThreadsBesideAllocatingThreads = kChildThreadsSupported;
#endif

const int kChildWaitMs = 20000;
// A child that takes a trust bundle of a few pieces in while its parent's four objects take it in too: a
// sanitized build on a loaded machine has been seen to need 80 s for a bundle four times as large.
const int kTrustLoadConnectMs = 150000;

using dravo_vbn::test::WriteLine;

// A forked child reporting its steps as lines on a pipe; the parent reads them with a deadline and ends a
// child that hangs.
class CReportingChild {
public:
    // body runs in the child with the write end of the pipe; the child then ends with status 0.
    template <typename Body>
    explicit CReportingChild(Body body) : m_pid(-1), m_fd(-1) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(report[0]);
            body(report[1]);
            _exit(0);
        }
        close(report[1]);
        m_fd = report[0];
    }
    ~CReportingChild() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        close(m_fd);
    }
    CReportingChild(const CReportingChild&) = delete;
    CReportingChild& operator=(const CReportingChild&) = delete;

    // What the child reported until it ended or the deadline passed.
    std::string Report(std::chrono::steady_clock::time_point deadline) {
        std::string data;
        for (char buffer[4096];;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p = {m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
                return data + "(hung)";
            }
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0) {
                return data;
            }
            data.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_pid;
    int m_fd;
};

std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "re");
    for (int c; file != nullptr && (c = fgetc(file)) != EOF;) {
        text += static_cast<char>(c);
    }
    if (file != nullptr) {
        fclose(file);
    }
    return text;
}

// A pre-fork worker: the parent's TLS objects are taking in their trust store when it forks, and the child
// makes a TLS object of its own, which must connect and be released.
TEST(ForkedChildTest, AChildsOwnTlsObjectConnectsWhenTheForkCameDuringATrustStoreLoad) {
    if (!kChildThreadsSupported) {
        GTEST_SKIP() << "a child starting threads after a fork is beyond ThreadSanitizer";
    }
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CTestPki pki;
    dravo_vbn::test::CTestTlsFront front(pki);
    dravo_vbn::test::CLargeTrustStore trust(scratch, ReadFile(pki.Path("ca.pem")), 256 << 10);
    std::string address = front.Location();
    // The parent's objects make their context and connect nowhere, so that only the library's threads use
    // the TLS library at the fork (the front's own handshakes are the application's affair).
    dravo_vbn::test::CLoopbackPort refusing(false);
    std::string nowhere = "ssl://127.0.0.1:" + std::to_string(refusing.Port());
    std::vector<CKestoQrvcMdApi*> parents;
    for (int i = 0; i < 4; i++) {
        parents.push_back(CKestoQrvcMdApi::CreateQrvcMdApi(scratch.FlowPath("p" + std::to_string(i)).c_str(),
                                                           false, false));
        parents.back()->RegisterFront(&nowhere[0]);
        parents.back()->Init();
    }
    // The objects share one context: the first read is the one that counts. Each object that found no
    // context reads the bundle, though, and the fork waits for their reads as well, if they come: a read
    // allocates its buffers outside the TLS library, and AddressSanitizer's allocator takes no lock across
    // a fork, so a child can inherit one of its locks held and wait for it for ever.
    ASSERT_GT(trust.WaitReads(static_cast<int>(parents.size())), 0);

    {
        // A child that hangs ends before the parent's objects are released.
        CReportingChild child([&](int fd) {
            CKestoQrvcMdApi* own =
                CKestoQrvcMdApi::CreateQrvcMdApi(scratch.FlowPath("child").c_str(), false, false);
            dravo_vbn::test::CConnectionWatch spi(kTrustLoadConnectMs);
            own->RegisterSpi(&spi);
            own->RegisterFront(&address[0]);
            own->Init();
            WriteLine(fd, spi.WaitConnected() ? "connected" : "not connected");
            own->Release();
            WriteLine(fd, "released");
        });
        EXPECT_EQ("connected\nreleased\n",
                  child.Report(std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(kTrustLoadConnectMs + kChildWaitMs)));
    }
    for (CKestoQrvcMdApi* parent : parents) {
        parent->Release();
    }
}

// Two application threads call the password helpers in a loop, holding no lock of their own, while main
// forks: each fork waits for the helper calls under way, at most five seconds, and in every child the
// helpers and a TLS object of the child's own work. Only where a hashing thread was inside a helper when
// the child was made may the child refuse, as it must, for that thread may have held a lock of the TLS
// library: on a loaded machine, a salted hash under way that outlasted the fork's whole wait, or a call that
// reached the gate only once the fork held it (whenever its thread began it: a thread kept from the
// processor between the two) and went in beside a fork whose thread slept for longer than the moment a call
// waits first (on a lock of the allocator, say). The child tells from its copy of the parent's memory
// whether a hashing thread was inside a helper; the fork's length tells whether a call could have gone in
// beside it.
TEST(ForkedChildTest, ChildrenForkedWhileThreadsHashWithoutALockHaveWorkingHelpersAndTls) {
    const int kForks = 20;
    // How long a fork waits for the calls under way.
    const int kForkWaitMs = 5000;
    // The rest is room for a loaded machine.
    const int kForkMs = kForkWaitMs + 3000;
    // How long a call waits for a fork before it may go in beside it: a shorter fork had none beside it.
    const long long kBesideForkAfterMs = 20;
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CTestPki pki;
    dravo_vbn::test::CTestTlsFront front(pki);
    dravo_vbn::test::CLargeTrustStore trust(scratch, ReadFile(pki.Path("ca.pem")), 1);
    std::string address = front.Location();
    char sha[65] = {};
    ASSERT_TRUE(encodeSha256("user", "password", sha, sizeof sha));
    char stored[128] = {};
    encodeDBPasswd(sha, stored, sizeof stored);
    ASSERT_NE('\0', stored[0]);
    std::atomic<bool> stop(false);
    // When each hashing thread began its call under way, and when the last fork began, in nanoseconds on the
    // steady clock; 0 while it makes none.
    std::atomic<long long> callBegan[2] = {{0}, {0}};
    std::atomic<long long> forkBegan(0);
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    std::vector<std::thread> hashing;
    for (int thread = 0; thread < 2; thread++) {
        hashing.emplace_back([&, thread] {
            while (!stop) {
                char out[128];
                callBegan[thread] = nowNs();
                // One quick hash, one salted hash of many rounds: a call under way at nearly every fork.
                if (thread == 0) {
                    encodeSha256("user", "password", out, sizeof out);
                } else {
                    compareSaltSha256(sha, stored);
                }
                callBegan[thread] = 0;
            }
        });
    }
    // The children connect once every fork is done: the front's handshakes allocate outside the library's
    // gate, and a fork during one could leave a child a lock of AddressSanitizer's allocator held.
    int go[2];
    ASSERT_EQ(0, pipe2(go, O_CLOEXEC));
    std::vector<std::unique_ptr<CReportingChild>> children;
    long long slowestForkMs = 0;
    std::vector<long long> forkMs;
    for (int fork = 0; fork < kForks; fork++) {
        const auto before = std::chrono::steady_clock::now();
        forkBegan = nowNs();
        children.emplace_back(new CReportingChild([&](int fd) {
            bool insideAHelper = false;
            for (const std::atomic<long long>& began : callBegan) {
                insideAHelper = insideAHelper || began != 0;
            }
            char childSha[65] = {};
            WriteLine(fd, encodeSha256("user", "password", childSha, sizeof childSha) &&
                                  memcmp(childSha, sha, 64) == 0
                              ? "hashed"
                              : "not hashed");
            WriteLine(fd, compareSaltSha256(sha, stored) ? "matched" : "not matched");
            if (memcmp(childSha, sha, 64) != 0) {
                WriteLine(fd, insideAHelper ? "refused beside a call" : "refused for nothing");
                // Its TLS objects refuse as well.
                return;
            }
            close(go[1]);
            char byte;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            if (kChildThreadsBesideAllocatingThreads) {
                CKestoQrvcMdApi* own = CKestoQrvcMdApi::CreateQrvcMdApi(
                    scratch.FlowPath("child" + std::to_string(fork)).c_str(), false, false);
                dravo_vbn::test::CConnectionWatch spi(kChildWaitMs);
                own->RegisterSpi(&spi);
                own->RegisterFront(&address[0]);
                own->Init();
                WriteLine(fd, spi.WaitConnected() ? "connected" : "not connected");
                own->Release();
            }
        }));
        forkMs.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                .count());
        slowestForkMs = std::max(slowestForkMs, forkMs.back());
    }
    stop = true;
    for (std::thread& thread : hashing) {
        thread.join();
    }
    close(go[1]);
    close(go[0]);
    const std::string expected =
        kChildThreadsBesideAllocatingThreads ? "hashed\nmatched\nconnected\n" : "hashed\nmatched\n";
    int failed = 0;
    int refused = 0;
    std::string first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kChildWaitMs);
    for (size_t child = 0; child < children.size(); child++) {
        const std::string report = children[child]->Report(deadline);
        if (report == expected) {
            continue;
        }
        if (report == "not hashed\nnot matched\nrefused beside a call\n" &&
            forkMs[child] >= kBesideForkAfterMs) {
            refused++;
        } else if (failed++ == 0) {
            first = report + "(its fork took " + std::to_string(forkMs[child]) + " ms)";
        }
    }
    EXPECT_EQ(0, failed) << "of " << kForks << " children; the first said:\n" << first;
    RecordProperty("children_refused_beside_a_call", refused);
    EXPECT_LT(slowestForkMs, kForkMs);
}

// Every method of an object the parent made, called in a child forked while another thread of the parent
// was inside the object: each answers at once as in a child it does, without waiting for a lock that
// thread held.
TEST(ForkedChildTest, AChildCallsEveryMethodOfTheParentsObject) {
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort refusing(false);
    std::string address = refusing.Location();
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(scratch.FlowPath().c_str(), false, false);
    dravo_vbn::test::CConnectionWatch spi;
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();
    std::atomic<bool> stop(false);
    std::thread busy([&] {
        while (!stop) {
            api->GetTradingDay();
        }
    });

    std::vector<std::unique_ptr<CReportingChild>> children;
    for (int i = 0; i < 20; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        children.emplace_back(new CReportingChild([&](int fd) {
            char id[] = "ktchild";
            char* ids[] = {id};
            CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("child", "child");
            CKestoQrvcUserLogoutField logout;
            memset(&logout, 0, sizeof logout);
            WriteLine(fd, std::string("trading day [") + api->GetTradingDay() + "]");
            api->RegisterFront(&address[0]);
            api->RegisterNameServer(&address[0], id);
            api->RegisterReserved(id);
            api->RegisterSpi(nullptr);
            api->Init();
            WriteLine(fd, "registered");
            WriteLine(fd, "subscribe " + std::to_string(api->SubscribeMarketData(ids, 1)) + " " +
                              std::to_string(api->UnSubscribeMarketData(ids, 1)) + " " +
                              std::to_string(api->SubscribeReserved(ids, 1)) + " " +
                              std::to_string(api->UnSubscribeReserved(ids, 1)));
            WriteLine(fd, "login " + std::to_string(api->ReqUserLogin(&login, 1)) + " " +
                              std::to_string(api->ReqUserLogout(&logout, 2)));
            WriteLine(fd, "join " + std::to_string(api->Join()));
            api->Release();
            WriteLine(fd, "released");
        }));
    }
    stop = true;
    busy.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildWaitMs);
    int bad = 0;
    std::string first;
    for (std::unique_ptr<CReportingChild>& child : children) {
        const std::string report = child->Report(deadline);
        if (report != "trading day []\nregistered\nsubscribe -1 -1 0 0\nlogin -1 -1\njoin 1\nreleased\n" &&
            bad++ == 0) {
            first = report;
        }
    }
    EXPECT_EQ(0, bad) << "of " << children.size() << " children; the first: " << first;
    api->Release();
}

// Logs in, subscribes to one instrument and checks every update it is given against the one before; at
// the tenth it forks, and the child returns from the callback as the parent does. Every callback the child
// still gets is reported on a pipe only the child holds, which closes when the child ends.
class CForkingSpi : public CKestoQrvcMdSpi {
public:
    CForkingSpi() : m_pApi(nullptr), m_Parent(getpid()), m_ChildReport(-1), m_Child(-1), m_LastVolume(0) {}

    void Start(CKestoQrvcMdApi* api, int childReport) {
        m_pApi = api;
        m_ChildReport = childReport;
    }
    void OnFrontConnected() override {
        if (!InChild()) {
            CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("fork", "fork");
            m_pApi->ReqUserLogin(&login, 1);
        }
    }
    void OnFrontDisconnected(int) override {
        if (!InChild()) {
            ++m_nDisconnected;
        }
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField*, int, bool) override {
        if (!InChild()) {
            char id[] = "kt2501";
            char* ids[] = {id};
            m_pApi->SubscribeMarketData(ids, 1);
        }
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        if (InChild()) {
            return;
        }
        if (depth->Volume <= m_LastVolume) {
            ++m_nOutOfOrder;
        }
        m_LastVolume = depth->Volume;
        if (++m_nRecords == 10) {
            m_Child = fork();
            if (m_Child != 0) {
                close(m_ChildReport);
                m_bForked = true;
            }
        }
    }

    pid_t Child() const { return m_Child; }
    std::atomic<bool> m_bForked{false};
    std::atomic<int> m_nRecords{0};
    std::atomic<int> m_nOutOfOrder{0};
    std::atomic<int> m_nDisconnected{0};

private:
    // Reports each callback that reaches the child.
    bool InChild() {
        if (getpid() == m_Parent) {
            return false;
        }
        WriteLine(m_ChildReport, "callback in the child");
        return true;
    }

    CKestoQrvcMdApi* m_pApi;
    const pid_t m_Parent;
    int m_ChildReport;
    pid_t m_Child;
    int m_LastVolume;
};

// A worker forked in a callback whose child returns from it: the child's copy of the library's thread
// ends there, touching nothing of the parent's object, and the child with it; the parent's object receives
// on, every update in order.
TEST(ForkedChildTest, AChildForkedInACallbackThatReturnsEndsAndTheParentReceivesOn) {
    kesto_testfront::TTestFrontOptions options;
    options.instruments = {"kt2501"};
    options.updatesPerSecond = 200;
    // The front's own copy of the framework, beside the shared library's.
    dravo_vbn::InitLibrary();
    kesto_testfront::CTestFront front(options);
    ASSERT_GT(front.Start(0), 0);
    dravo_vbn::test::CScratchDir scratch;
    int report[2];
    ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
    CForkingSpi spi;
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(scratch.FlowPath().c_str(), false, false);
    spi.Start(api, report[1]);
    std::string address = front.GetLocation();
    api->RegisterSpi(&spi);
    api->RegisterFront(&address[0]);
    api->Init();

    ASSERT_TRUE(dravo_vbn::test::Await(20000, 1, [&] { return spi.m_bForked.load(); }));
    ASSERT_GT(spi.Child(), 0);
    // Bounded for a hang only: the child ends as soon as the callback has returned.
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(spi.Child(), 10000));
    std::string childCallbacks;
    char buffer[256];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) {
        childCallbacks.append(buffer, static_cast<size_t>(n));
    }
    close(report[0]);
    EXPECT_EQ("", childCallbacks);
    // The parent's connection is its own still: the updates go on arriving, none lost or out of order.
    const int atFork = spi.m_nRecords;
    EXPECT_TRUE(dravo_vbn::test::Await(20000, 1, [&] { return spi.m_nRecords >= atFork + 100; }));
    api->Release();
    EXPECT_EQ(0, spi.m_nOutOfOrder);
    EXPECT_EQ(0, spi.m_nDisconnected);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
