// What the exported header promises about callbacks and the application's own locks: while a callback
// waits for a lock that another thread of the application holds, every call that thread can make on the
// API, Release and Join aside, returns without waiting for the callback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "support/Await.h"
#include "support/LoginRecord.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may be slow to
// bring.
const int kWaitMs = 20000;

bool WaitFor(const std::atomic<bool>& flag) {
    return dravo_vbn::test::Await(kWaitMs, 5, [&] { return flag.load(); });
}

// Tries again and again rather than waiting with a time limit, which ThreadSanitizer does not follow.
bool LockWithin(std::mutex* lock, int timeoutMs) {
    for (int waited = 0; !lock->try_lock(); waited++) {
        if (waited >= timeoutMs) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The callbacks by the reactor's way to them: a queued event, a socket's input (a reply, market data),
// and a session's end.
enum TBlockingCallback { FRONT_CONNECTED, RSP_USER_LOGIN, RTN_DEPTH_MARKET_DATA, FRONT_DISCONNECTED };

// Logs in once connected and subscribes once logged in; the one callback named waits there, the first time
// it comes, for the application's lock, and gives up after a while rather than hang the suite.
class CBlockingSpi : public CKestoQrvcMdSpi {
public:
    CBlockingSpi(TBlockingCallback blocking, std::mutex* applicationLock)
        : m_Blocking(blocking), m_pApplicationLock(applicationLock) {}
    virtual ~CBlockingSpi() {}

    void OnFrontConnected() override {
        Block(FRONT_CONNECTED);
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("user01", "secret");
        m_pApi.load()->ReqUserLogin(&login, 1);
    }
    void OnFrontDisconnected(int) override { Block(FRONT_DISCONNECTED); }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField*, int, bool) override {
        Block(RSP_USER_LOGIN);
        char id[] = "kt2501";
        char* ids[] = {id};
        m_pApi.load()->SubscribeMarketData(ids, 1);
        m_bLoggedIn = true;
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField*) override { Block(RTN_DEPTH_MARKET_DATA); }

    std::atomic<CKestoQrvcMdApi*> m_pApi{nullptr};
    std::atomic<bool> m_bLoggedIn{false};
    // The blocking callback is waiting for the application's lock; it has left.
    std::atomic<bool> m_bWaiting{false};
    std::atomic<bool> m_bLeft{false};
    // The call the application's thread was in when the callback gave up waiting; null while none was.
    std::atomic<const char*> m_pCallInProgress{nullptr};
    std::atomic<const char*> m_pStuckCall{nullptr};

private:
    void Block(TBlockingCallback callback) {
        if (callback != m_Blocking || m_bWaiting.exchange(true)) {
            return;
        }
        if (LockWithin(m_pApplicationLock, kWaitMs)) {
            m_pApplicationLock->unlock();
        } else {
            m_pStuckCall = m_pCallInProgress.load();
        }
        m_bLeft = true;
    }

    const TBlockingCallback m_Blocking;
    std::mutex* m_pApplicationLock;
};

class CallbackLockTest : public testing::TestWithParam<TBlockingCallback> {
protected:
    CallbackLockTest() {
        dravo_vbn::InitLibrary();
        m_Front.Start(0);
    }
    ~CallbackLockTest() override { m_Front.Stop(); }

    dravo_vbn::test::CScratchDir m_Scratch;
    kesto_testfront::CTestFront m_Front;
};

TEST_P(CallbackLockTest, NoCallWaitsForACallbackThatWaitsForTheApplication) {
    std::mutex applicationLock;
    std::unique_lock<std::mutex> held(applicationLock);
    CBlockingSpi spi(GetParam(), &applicationLock);
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(m_Scratch.FlowPath("api").c_str(), false, false);
    ASSERT_NE(nullptr, api);
    spi.m_pApi = api;
    api->RegisterSpi(&spi);
    std::string front = m_Front.GetLocation();
    api->RegisterFront(&front[0]);
    api->Init();
    if (GetParam() == FRONT_DISCONNECTED) {
        ASSERT_TRUE(WaitFor(spi.m_bLoggedIn));
        m_Front.DisconnectAll();
    }
    ASSERT_TRUE(WaitFor(spi.m_bWaiting)) << "the callback never came";

    dravo_vbn::test::CLoopbackPort nameServer(false);
    std::string nameServerAddress = nameServer.Location();
    char userInfo[] = "user";
    char id[] = "kt2502";
    char* ids[] = {id};
    CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("user01", "secret");
    CKestoQrvcUserLogoutField logout;
    memset(&logout, 0, sizeof logout);
    strcpy(logout.BrokerID, "9999");
    strcpy(logout.UserID, "user01");
    const std::string otherFlowPath = m_Scratch.FlowPath("other");
    const struct {
        const char* name;
        std::function<void()> call;
    } calls[] = {
        {"Init", [&] { api->Init(); }},
        {"GetTradingDay", [&] { api->GetTradingDay(); }},
        {"RegisterFront", [&] { api->RegisterFront(&front[0]); }},
        {"RegisterNameServer", [&] { api->RegisterNameServer(&nameServerAddress[0], userInfo); }},
        {"RegisterReserved", [&] { api->RegisterReserved(userInfo); }},
        {"RegisterSpi", [&] { api->RegisterSpi(&spi); }},
        {"SubscribeMarketData", [&] { api->SubscribeMarketData(ids, 1); }},
        {"UnSubscribeMarketData", [&] { api->UnSubscribeMarketData(ids, 1); }},
        {"SubscribeReserved", [&] { api->SubscribeReserved(ids, 1); }},
        {"UnSubscribeReserved", [&] { api->UnSubscribeReserved(ids, 1); }},
        {"ReqUserLogin", [&] { api->ReqUserLogin(&login, 2); }},
        {"ReqUserLogout", [&] { api->ReqUserLogout(&logout, 3); }},
        {"CreateQrvcMdApi, Init and Release of another object",
         [&] {
             CKestoQrvcMdApi* other = CKestoQrvcMdApi::CreateQrvcMdApi(otherFlowPath.c_str(), false, false);
             other->Init();
             other->Release();
         }},
    };
    for (const auto& call : calls) {
        spi.m_pCallInProgress = call.name;
        call.call();
    }
    spi.m_pCallInProgress = nullptr;
    held.unlock();

    EXPECT_TRUE(WaitFor(spi.m_bLeft));
    const char* stuck = spi.m_pStuckCall.load();
    EXPECT_EQ(nullptr, stuck) << stuck << " waited for the callback in progress";
    api->Release();
}

std::string CallbackName(const testing::TestParamInfo<TBlockingCallback>& info) {
    static const char* const names[] = {"FrontConnected", "RspUserLogin", "RtnDepthMarketData",
                                        "FrontDisconnected"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackLockTest,
                         testing::Values(FRONT_CONNECTED, RSP_USER_LOGIN, RTN_DEPTH_MARKET_DATA,
                                         FRONT_DISCONNECTED),
                         CallbackName);

}  // namespace
