// Fork beside the supervision holder at work: the holder keeps its lock, which every fork takes, across
// key generations, encryptions and digests, and a fork that lands among them must still return.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"
#include "sslnetwork/SslLibraryGate.h"
#include "support/ChildProcess.h"

namespace {

using dravo_deep_supervise::CDeepSuperviseUserApi;
using dravo_deep_supervise::TDSSourcePubKey;
using dravo_deep_supervise::TDSUserInfo;
using login_test::SetText;

TDSUserInfo UserInfo(const std::string& appId, const std::string& authCode) {
    TDSUserInfo info = {};
    SetText(info.AppID, appId);
    SetText(info.AuthCode, authCode);
    info.EncryptType = '1';
    return info;
}

// A certified relay's holder, and a client's request for it to check.
class CCertifiedRelay {
public:
    CCertifiedRelay()
        : m_Exchange(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()),
          m_Client(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()),
          m_ClientInfo(UserInfo("client", "client code")),
          m_nRequestLength(0) {
        TDSSourcePubKey key = {};
        SetText(key.PubKey, login_test::TestSourcePublicKey());
        key.EncryptType = '1';
        SetText(key.AppID, "exchange");
        m_Exchange->RegisterSourcePubKey(&key);
        TDSUserInfo info = UserInfo("relay", "code");
        char request[8192];
        int length = 0;
        char reply[8192];
        int replyLength = 0;
        m_bCertified =
            m_Holder.PrepareUserCertificate(&info, request, sizeof request, &length) == 0 &&
            m_Exchange->CheckProxyUserCertificate(&info, request, reply, sizeof reply, &replyLength) == 0 &&
            m_Holder.RegisterRspUserCertificate(reply) == 0 &&
            m_Client->PrepareUserCertificate(&m_ClientInfo, m_mRequest, sizeof m_mRequest,
                                             &m_nRequestLength) == 0;
    }

    bool Certified() const { return m_bCertified; }

    // One check of the client's request; true when answered.
    bool Check() {
        char reply[8192];
        int length = 0;
        return m_Holder.CheckProxyUserCertificate(&m_ClientInfo, m_mRequest, reply, sizeof reply, &length) ==
               0;
    }
    // A request for user information of its own, which makes a new key pair; true when made.
    bool PrepareFresh(int round) {
        TDSUserInfo info = UserInfo("relay", "code " + std::to_string(round));
        char request[8192];
        int length = 0;
        return m_Holder.PrepareUserCertificate(&info, request, sizeof request, &length) == 0;
    }

private:
    CQrvcDSApiHolder m_Holder;
    std::unique_ptr<CDeepSuperviseUserApi> m_Exchange;
    std::unique_ptr<CDeepSuperviseUserApi> m_Client;
    TDSUserInfo m_ClientInfo;
    char m_mRequest[8192];
    int m_nRequestLength;
    bool m_bCertified;
};

// 0 once every fork returned while a thread kept the holder busy, else why not.
int ForkWhileTheHolderWorks(int forks, int progress) {
    // Made before any use, as the library's load makes it.
    dravo_vbn::CSslLibraryGate::Instance();
    CCertifiedRelay relay;
    if (!relay.Certified()) {
        return 100;
    }
    std::atomic<bool> stop(false);
    std::atomic<int> wrong(0);
    std::thread working([&] {
        for (int round = 0; !stop; round++) {
            wrong += (round % 16 == 0 ? relay.PrepareFresh(round) : relay.Check()) ? 0 : 1;
            // Room for a fork waiting for the lock, which the thread would otherwise take again at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const int failed = dravo_vbn::test::ForkChildrenThatEndAtOnce(forks, progress);
    stop = true;
    working.join();
    return failed != 0 ? 101 : wrong != 0 ? 102 : 0;
}

// A fork that never returns is caught by a bound on each fork rather than on all of them: a loaded machine
// makes the forks slower, never failed; each waits at most for the work under way beside it.
TEST(DSApiHolderForkTest, ForksReturnWhileTheHolderGeneratesKeysAndChecksUnderItsLock) {
    EXPECT_EQ("exit 0", dravo_vbn::test::ForkAndAwaitWhileItGetsOn(
                            [](int progress) { return ForkWhileTheHolderWorks(300, progress); }));
}

}  // namespace
