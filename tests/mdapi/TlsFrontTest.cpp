// Market-data objects with a TLS front, as an application that trusts its front through the default trust
// store (SSL_CERT_FILE) sets them up: several objects in one process connecting at the same moment, an
// object whose first connect meets a full descriptor table, and market data from the test front in its TLS
// mode. Each case that connects runs in a death test's child, since the TLS client context is the process's
// and only a fresh process makes it anew.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "qrvprotocol/ReportCapture.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"
#include "sslnetwork/TestTlsFront.h"
#include "support/Await.h"
#include "support/DescriptorShortage.h"
#include "support/LoginRecord.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

using dravo_vbn::test::CDescriptorShortage;
using dravo_vbn::test::CReportCapture;
using dravo_vbn::test::CScratchDir;
using dravo_vbn::test::CTestPki;
using dravo_vbn::test::CTestTlsFront;

// Connects wait at most this; a reconnect follows a failed one after the library's 5 s pause.
const int kWaitMs = 15000;
const int kObjects = 8;
const int kRounds = 3;

std::chrono::steady_clock::time_point GiveUp() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
}

// Counts the object's connections, for the test's thread to wait on.
class CConnectWatch : public CKestoQrvcMdSpi {
public:
    void OnFrontConnected() override {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_nConnected;
        m_Changed.notify_all();
    }

    bool WaitConnected(std::chrono::steady_clock::time_point giveUp) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_until(guard, giveUp, [&] { return m_nConnected > 0; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nConnected = 0;
};

// A market-data object of its own flow folder, registered on one front and watched.
struct TObject {
    CScratchDir m_Dir;
    CConnectWatch m_Watch;
    CKestoQrvcMdApi* m_pApi = nullptr;

    explicit TObject(std::string location) {
        m_pApi = CKestoQrvcMdApi::CreateQrvcMdApi(m_Dir.FlowPath().c_str(), false, false);
        m_pApi->RegisterSpi(&m_Watch);
        m_pApi->RegisterFront(&location[0]);
    }
    ~TObject() { m_pApi->Release(); }
};

// Runs body in the death test's child, the test CA as the process's default trust store, and ends the
// child: 0 when body found no fault, otherwise 2 with the fault on stderr. body's files are gone by then.
template <class TBody>
void RunTrustingTheTestCA(TBody body) {
    std::string fault;
    {
        CTestPki pki;
        setenv("SSL_CERT_FILE", pki.Path("ca.pem").c_str(), 1);
        dravo_vbn::InitLibrary();
        fault = body(pki);
    }
    if (!fault.empty()) {
        fprintf(stderr, "failed: %s\n", fault.c_str());
        fflush(stderr);
        _exit(2);
    }
    _exit(0);
}

// Every object is Init-ed from a thread of its own at the same moment, so that their first TLS connects
// meet in the library.
std::string ObjectsInitedAtOnceAllConnect(const CTestPki& pki) {
    CTestTlsFront front(pki, "server.pem", "server.key", kObjects);
    std::vector<std::unique_ptr<TObject>> objects;
    for (int i = 0; i < kObjects; i++) {
        objects.emplace_back(new TObject(front.Location()));
    }
    std::mutex lock;
    std::condition_variable go;
    bool started = false;
    std::vector<std::thread> starters;
    for (const std::unique_ptr<TObject>& object : objects) {
        starters.emplace_back([&, api = object->m_pApi] {
            std::unique_lock<std::mutex> guard(lock);
            go.wait(guard, [&] { return started; });
            guard.unlock();
            api->Init();
        });
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        started = true;
    }
    go.notify_all();
    for (std::thread& starter : starters) {
        starter.join();
    }
    const auto giveUp = GiveUp();
    int connected = 0;
    for (const std::unique_ptr<TObject>& object : objects) {
        connected += object->m_Watch.WaitConnected(giveUp) ? 1 : 0;
    }
    return connected == kObjects
               ? ""
               : std::to_string(connected) + " of " + std::to_string(kObjects) + " objects connected";
}

TEST(TlsFrontTest, SeveralObjectsInitedAtOnceAllConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < kRounds; round++) {
        EXPECT_EXIT(RunTrustingTheTestCA(ObjectsInitedAtOnceAllConnect), testing::ExitedWithCode(0), "")
            << "round " << round;
    }
}

// Waits until a connect to the loopback port has failed, keeping the table full meanwhile when there is a
// shortage; false when none failed in time.
bool WaitFailedConnect(CReportCapture& reports, int port, CDescriptorShortage* shortage) {
    const std::string failedConnect = "Connect to 127.0.0.1:" + std::to_string(port) + " Error";
    return dravo_vbn::test::Await(
        kWaitMs, 20, [&] { return reports.Count(failedConnect) > 0; },
        [&] {
            if (shortage != nullptr) {
                shortage->Fill();
            }
        });
}

// The table is full from before Init until the object's first connect has failed for it; that connect is
// the one that makes the process's TLS client context and reads the default trust store. The
// undefined-behaviour checker needs descriptors of its own the first time it meets a type: an object
// Init-ed against a refusing front and a handshake through a factory of its own let it meet them first.
std::string ConnectsOnceDescriptorsAreFree(const CTestPki& pki) {
    CTestTlsFront front(pki);
    CReportCapture reports;
    {
        dravo_vbn::test::CLoopbackPort refusing(false);
        TObject warmUp(refusing.Location());
        warmUp.m_pApi->Init();
        if (!WaitFailedConnect(reports, refusing.Port(), nullptr)) {
            return "no connect to a refusing front";
        }
    }
    dravo_vbn::CSslNetworkFactory factory;
    dravo_vbn::CServiceName name(front.Location().c_str(), false);
    std::unique_ptr<dravo_vbn::CClientBase> client(factory.CreateClient(&name));
    if (std::unique_ptr<dravo_vbn::CChannel>(client->Connect(&name)) == nullptr) {
        return "no handshake with descriptors free";
    }

    TObject object(front.Location());
    {
        CDescriptorShortage shortage;
        object.m_pApi->Init();
        if (!WaitFailedConnect(reports, front.Port(), &shortage)) {
            return "the first connect did not fail in the shortage";
        }
    }
    return object.m_Watch.WaitConnected(GiveUp()) ? "" : "not connected once descriptors were free";
}

TEST(TlsFrontTest, DefaultTrustStoreUnreadableInAShortageIsReadAtTheNextConnect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunTrustingTheTestCA(ConnectsOnceDescriptorsAreFree), testing::ExitedWithCode(0), "");
}

// Logs in on connecting, subscribes once logged in and waits for the first depth record.
class CMarketDataWatch : public CKestoQrvcMdSpi {
public:
    void OnFrontConnected() override {
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("user01", "secret");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField*, int, bool) override {
        char id[] = "kt2501";
        char* ids[] = {id};
        m_pApi->SubscribeMarketData(ids, 1);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField*) override {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bReceived = true;
        m_Changed.notify_all();
    }

    bool WaitReceived(std::chrono::steady_clock::time_point giveUp) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_until(guard, giveUp, [&] { return m_bReceived; });
    }

    CKestoQrvcMdApi* m_pApi = nullptr;

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bReceived = false;
};

std::string TestFrontServesMarketDataOverTls(const CTestPki& pki) {
    kesto_testfront::TTestFrontOptions options;
    options.certificateFile = pki.Path("server.pem");
    options.keyFile = pki.Path("server.key");
    options.updatesPerSecond = 100;
    kesto_testfront::CTestFront front(options);
    if (front.Start(0) < 0) {
        return "the TLS front did not start";
    }
    if (front.GetLocation().compare(0, 6, "ssl://") != 0) {
        return "the TLS front names " + front.GetLocation();
    }
    CScratchDir dir;
    CMarketDataWatch watch;
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(dir.FlowPath().c_str(), false, false);
    watch.m_pApi = api;
    api->RegisterSpi(&watch);
    std::string location = front.GetLocation();
    api->RegisterFront(&location[0]);
    api->Init();
    const bool received = watch.WaitReceived(GiveUp());
    api->Release();
    return received ? "" : "no market data over TLS";
}

TEST(TlsFrontTest, TestFrontServesMarketDataOverTls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunTrustingTheTestCA(TestFrontServesMarketDataOverTls), testing::ExitedWithCode(0), "");
}

// A certificate and key that do not belong together start nothing.
TEST(TlsFrontTest, TestFrontWithAKeyOfAnotherCertificateDoesNotStart) {
    CTestPki pki;
    kesto_testfront::TTestFrontOptions options;
    options.certificateFile = pki.Path("server.pem");
    options.keyFile = pki.Path("client.key");
    kesto_testfront::CTestFront front(options);
    EXPECT_EQ(-1, front.Start(0));
}

}  // namespace
