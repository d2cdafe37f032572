// A front the library cannot even try to reach (its host does not resolve, or no descriptor is free) is
// retried silently for as long as the process lives unless the application is told: the first such failure
// of a front is printed on standard output, once until a connect to it works again. A front that refuses
// is the front's answer and stays silent.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/Await.h"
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
using dravo_vbn::test::Require;

// A failed pass is followed by the next after the library's 5 s pause.
const int kPassWaitMs = 15000;
// Well within the pause before the reconnect.
const int kSettleMs = 500;
const int kLookMs = 20;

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

// The brackets of a URL's IPv6 host become part of the host here, which then does not resolve: the
// application learns it from one line, however often the pass is retried; a refusing front is not named.
TEST(FailedConnectNoticeTest, UnresolvableFrontIsPrintedOnceOverRetriesAndARefusingOneNever) {
    dravo_vbn::InitLibrary();
    CLoopbackPort refusing(false);
    const std::string unresolvable = "tcp://[::1]:5000";
    CReportCapture reports;
    CConnectionWatch watch;
    testing::internal::CaptureStdout();
    {
        CMdApiUnderTest api(&watch);
        api.Start({unresolvable, refusing.Location()});
        // Three passes: the first and two retries.
        EXPECT_TRUE(
            Await(kPassWaitMs, kLookMs, [&] { return reports.Count("Connect to [::1]:5000 Error") >= 3; }));
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, CountOf(printed, unresolvable)) << printed;
    EXPECT_EQ(1, CountOf(printed, "Warning: connect to " + unresolvable + " failed: getaddrinfo: "))
        << printed;
    EXPECT_EQ(0, CountOf(printed, refusing.Location())) << printed;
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

    std::string Read() const {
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

}  // namespace
