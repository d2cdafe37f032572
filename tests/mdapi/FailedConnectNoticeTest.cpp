// A front that cannot be reached is retried for as long as the process lives, every 5 s, and the application
// would never learn why unless it is told: the first failed connect of an outage is printed on standard
// output with the step that failed and the reason, whatever the cause (a host that does not resolve, no
// descriptor free, a refusal, no answer, a TLS handshake that fails), and the later ones of the same outage
// stay quiet until a connect to the front works again.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/TestPki.h"
#include "sslnetwork/TestTlsFront.h"
#include "support/Await.h"
#include "support/CapturedStdout.h"
#include "support/ConnectionWatch.h"
#include "support/DescriptorShortage.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

using dravo_vbn::test::Await;
using dravo_vbn::test::CConnectionWatch;
using dravo_vbn::test::CDescriptorShortage;
using dravo_vbn::test::CLoopbackPort;
using dravo_vbn::test::CReportCapture;
using dravo_vbn::test::CScratchDir;
using dravo_vbn::test::CTestPki;
using dravo_vbn::test::CTestTlsFront;
using dravo_vbn::test::Require;

// A failed pass is followed by the next after the library's 5 s pause.
const int kPassWaitMs = 15000;
// How often a wait looks again.
const int kLookMs = 20;
// Well within the pause before the reconnect.
const int kSettleMs = 500;

// An API object over a flow folder of its own, released and removed with it.
class CMdApiUnderTest {
public:
    explicit CMdApiUnderTest(CKestoQrvcMdSpi* spi) {
        m_pApi = CKestoQrvcMdApi::CreateQrvcMdApi(m_Dir.FlowPath().c_str(), false, false);
        m_pApi->RegisterSpi(spi);
    }
    ~CMdApiUnderTest() { m_pApi->Release(); }
    CMdApiUnderTest(const CMdApiUnderTest&) = delete;
    CMdApiUnderTest& operator=(const CMdApiUnderTest&) = delete;

    void Start(std::vector<std::string> fronts) {
        for (std::string& front : fronts) {
            m_pApi->RegisterFront(&front[0]);
        }
        m_pApi->Init();
    }

private:
    CScratchDir m_Dir;  // goes after the object
    CKestoQrvcMdApi* m_pApi;
};

int CountOf(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        n++;
    }
    return n;
}

// The IPv6 form's host does not resolve, nor would the part before its first colon (the .invalid domain
// never does): the application learns it from one line, however often the pass is retried, and as much of
// the refusing front beside it.
TEST(FailedConnectNoticeTest, UnresolvableAndRefusingFrontsArePrintedOnceOverRetries) {
    dravo_vbn::InitLibrary();
    CLoopbackPort refusing(false);
    const std::string unresolvable = "tcp://unresolvable.invalid:::5000";
    CReportCapture reports;
    CConnectionWatch watch;
    testing::internal::CaptureStdout();
    {
        CMdApiUnderTest api(&watch);
        api.Start({unresolvable, refusing.Location()});
        // Three passes: the first and two retries.
        EXPECT_TRUE(Await(kPassWaitMs, kLookMs, [&] {
            return reports.Count("Connect to unresolvable.invalid:::5000 Error") >= 3;
        }));
    }
    const std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_EQ(1, CountOf(printed, unresolvable)) << printed;
    EXPECT_EQ(1, CountOf(printed, "Warning: connect to " + unresolvable + " failed: getaddrinfo: "))
        << printed;
    EXPECT_EQ(1, CountOf(printed, refusing.Location())) << printed;
    EXPECT_LE(3, reports.Count("Connect to 127.0.0.1:" + std::to_string(refusing.Port()) + " Error"))
        << "the refusing front is tried in every pass";
}

// Standard output of a death test's child, kept in memory: reading it back needs no descriptor, so it can be
// read while the table is full.
class CStdoutCopy {
public:
    CStdoutCopy() : m_nFile(memfd_create("stdout", MFD_CLOEXEC)) {
        fflush(stdout);
        dup2(m_nFile, STDOUT_FILENO);
    }

    // A file is written by the library's writer thread: once it has written what it kept.
    std::string Read() const {
        dravo_vbn::test::FlushPrintedGenerously();
        fflush(stdout);
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = pread(m_nFile, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int m_nFile;
};

// Runs in the death test's child, whose descriptor limit it lowers: the front drops the connection twice,
// and each time the reconnect meets a full descriptor table. Ends the child with 0 when each outage was
// printed once: the connect that worked in between made the second one news again.
void LoseTheFrontTwiceWithAFullDescriptorTable() {
    dravo_vbn::InitLibrary();
    CStdoutCopy printed;
    CReportCapture reports;
    kesto_testfront::CTestFront front;
    front.Start(0);
    const std::string failedConnect = "Connect to 127.0.0.1:" + std::to_string(front.GetPort()) + " Error";
    const std::string notice =
        "Warning: connect to " + front.GetLocation() + " failed: socket: " + strerror(EMFILE) + "\n";
    CConnectionWatch watch;
    {
        CMdApiUnderTest api(&watch);
        api.Start({front.GetLocation()});
        for (int outage = 1; outage <= 2; outage++) {
            Require(Await(kPassWaitMs, kLookMs, [&] { return watch.m_nConnected >= outage; }), "connected");
            Require(CountOf(printed.Read(), notice) == outage - 1, "a connect that works prints nothing");
            // The client is connected once the system has taken the connection, which a busy front
            // accepts later.
            Require(front.WaitForCounters(
                        [&](const kesto_testfront::TTestFrontCounters& counters) {
                            return counters.connectionsAccepted >= outage;
                        },
                        kPassWaitMs),
                    "front accepts the connection");
            Require(front.DisconnectAll() == 1, "front drops the connection");
            Require(Await(kPassWaitMs, kLookMs, [&] { return watch.m_nDisconnected >= outage; }),
                    "connection lost");
            // The lost session ends on the API's thread right after the callback; the undefined-behaviour
            // checker needs descriptors of its own the first time it meets a type, so the table fills once
            // it has ended.
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            CDescriptorShortage shortage;
            Require(Await(
                        kPassWaitMs, kLookMs, [&] { return reports.Count(failedConnect) >= outage; },
                        [&] { shortage.Fill(); }),
                    "the reconnect fails");
            Require(CountOf(printed.Read(), notice) == outage, "each outage is printed once");
        }
    }
    front.Stop();
    _exit(0);
}

TEST(FailedConnectNoticeTest, DescriptorShortageIsPrintedOncePerOutage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoseTheFrontTwiceWithAFullDescriptorTable(), testing::ExitedWithCode(0), "");
}

// A loopback listener whose accept queue is full: the handshake of every further connect is dropped, so a
// connect to it never completes.
class CSilentPort {
public:
    CSilentPort() : m_nListener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), m_nPort(0) {
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(m_nListener, reinterpret_cast<struct sockaddr*>(&address), length);
        getsockname(m_nListener, reinterpret_cast<struct sockaddr*>(&address), &length);
        m_nPort = ntohs(address.sin_port);
        listen(m_nListener, 0);
        // Connects beyond the backlog are dropped, not refused: fill until one stays unanswered.
        for (int i = 0; i < 8; i++) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
            m_Fillers.push_back(fd);
            struct pollfd entry = {fd, POLLOUT, 0};
            if (poll(&entry, 1, 200) == 0) {
                break;
            }
        }
    }
    ~CSilentPort() {
        for (int fd : m_Fillers) {
            close(fd);
        }
        close(m_nListener);
    }
    CSilentPort(const CSilentPort&) = delete;
    CSilentPort& operator=(const CSilentPort&) = delete;

    std::string Location() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    int Port() const { return m_nPort; }

private:
    int m_nListener;
    int m_nPort;
    std::vector<int> m_Fillers;
};

// A connect that Release cuts short is no failure of the front: nothing is printed for it.
TEST(FailedConnectNoticeTest, ConnectCutShortByReleaseIsNotPrinted) {
    dravo_vbn::InitLibrary();
    CSilentPort silent;
    CConnectionWatch watch;
    testing::internal::CaptureStdout();
    {
        CMdApiUnderTest api(&watch);
        api.Start({silent.Location()});
        // The connect waits for an answer for 5 s; Release comes well within them.
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    }
    const std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_EQ(0, CountOf(printed, silent.Location())) << printed;
}

// One front that cannot be reached, how many failed connects to wait for, and the line that must say why.
struct TUnreachable {
    std::string location;
    int port;
    int attempts;
    std::string why;
};

// One object per front, all at once: each front must be printed exactly once, in its own words, over the
// attempts waited for. Returns what went wrong, empty when nothing did.
std::string TellEveryUnreachableFront(const CTestPki& pki, const CStdoutCopy& printed) {
    CReportCapture reports;
    dravo_vbn::test::CLoopbackPort refusing(false);
    CSilentPort silent;
    CTestTlsFront untrusted(pki, "rogue.pem", "rogue.key");
    CTestTlsFront otherName(pki, "elsewhere.pem", "elsewhere.key");
    const std::vector<TUnreachable> fronts = {
        {refusing.Location(), refusing.Port(), 2, std::string("connect: ") + strerror(ECONNREFUSED)},
        // A connect waits 5 s for an answer: the second would end after the test.
        {silent.Location(), silent.Port(), 1, std::string("connect: ") + strerror(ETIMEDOUT)},
        {untrusted.Location(), untrusted.Port(), 2,
         "SSL handshake: certificate verify failed: unable to get local issuer certificate"},
        {otherName.Location(), otherName.Port(), 2,
         "SSL handshake: certificate verify failed: IP address mismatch"},
    };
    std::string fault;
    {
        std::vector<std::unique_ptr<CConnectionWatch>> watches;
        std::vector<std::unique_ptr<CMdApiUnderTest>> objects;
        for (const TUnreachable& front : fronts) {
            watches.emplace_back(new CConnectionWatch());
            objects.emplace_back(new CMdApiUnderTest(watches.back().get()));
            objects.back()->Start({front.location});
        }
        for (const TUnreachable& front : fronts) {
            const std::string failed = "Connect to 127.0.0.1:" + std::to_string(front.port) + " Error";
            if (!Await(kPassWaitMs, kLookMs, [&] { return reports.Count(failed) >= front.attempts; })) {
                fault += "too few attempts on " + front.location + "\n";
            }
        }
    }
    const std::string text = printed.Read();
    for (const TUnreachable& front : fronts) {
        if (CountOf(text, front.location) != 1 ||
            CountOf(text, "Warning: connect to " + front.location + " failed: " + front.why + "\n") != 1) {
            fault += "not told once as \"" + front.why + "\": " + front.location + "\n";
        }
    }
    return fault.empty() ? fault : fault + "printed:\n" + text;
}

// Runs in the death test's child, the test CA as the process's default trust store. Ends the child with 0,
// or with 2 and what went wrong on stderr; the fronts and their threads are gone by then.
void EveryUnreachableFrontIsToldOnce() {
    std::string fault;
    {
        CTestPki pki;
        setenv("SSL_CERT_FILE", pki.Path("ca.pem").c_str(), 1);
        dravo_vbn::InitLibrary();
        CStdoutCopy printed;
        fault = TellEveryUnreachableFront(pki, printed);
    }
    if (!fault.empty()) {
        fprintf(stderr, "%s", fault.c_str());
        _exit(2);
    }
    _exit(0);
}

// Refused, not answering, a certificate the trust store does not vouch for, a certificate for other names.
TEST(FailedConnectNoticeTest, EveryCauseIsPrintedOnceAnOutage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EveryUnreachableFrontIsToldOnce(), testing::ExitedWithCode(0), "");
}

}  // namespace
