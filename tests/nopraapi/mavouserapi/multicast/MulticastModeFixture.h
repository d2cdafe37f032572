// Test helpers for the multicast market-data mode: a reactor that watches which multicast sessions are
// registered (and from which thread), a user API object over it, a sender on the client end of the same
// location driven from the test's thread, and a callback object that records depth data and warnings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "event/SelectReactor.h"
#include "multinetwork/MulticastSessionExtend.h"
#include "multinetwork/MulticastTestSupport.h"
#include "network/NetworkFactory.h"
#include "nopraapi/mavouserapi/api/DepthWire.h"

namespace multicast_test {

using dravo_vbn::CMulticastSessionExtend;
using mavo_test::CEventLog;
using mavo_test::TDepth;

// Keeps the multicast sessions registered and not yet deleted, and counts every registration or removal
// of one made from another thread while the loop runs.
class CWatchingReactor : public dravo_vbn::CSelectReactor {
public:
    void RegisterIO(dravo_vbn::CEventHandler* handler) override {
        CMulticastSessionExtend* session = dynamic_cast<CMulticastSessionExtend*>(handler);
        if (session != nullptr) {
            std::lock_guard<std::mutex> guard(m_lock);
            CountForeign();
            m_sessions.push_back(session);
        }
        CSelectReactor::RegisterIO(handler);
    }
    // Called by every handler's destructor, when its dynamic type is gone: matched by address.
    void RemoveIO(dravo_vbn::CEventHandler* handler) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto found = std::find(m_sessions.begin(), m_sessions.end(), handler);
            if (found != m_sessions.end()) {
                CountForeign();
                m_sessions.erase(found);
            }
        }
        CSelectReactor::RemoveIO(handler);
    }

    std::vector<CMulticastSessionExtend*> Sessions() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sessions;
    }
    int ForeignCalls() const { return m_foreign; }

private:
    void CountForeign() {
        if (IsRunning() && !IsCurrentThread()) {
            m_foreign++;
        }
    }

    std::mutex m_lock;
    std::vector<CMulticastSessionExtend*> m_sessions;
    std::atomic<int> m_foreign{0};
};

// The real user API over a watching reactor, with a look into its market-data store.
class CMulticastApi : public CQrvcUserApiImpl {
public:
    CMulticastApi(const std::string& flowPath, CWatchingReactor* reactor)
        : CQrvcUserApiImpl(flowPath.c_str(), "MduserApi", reactor, false), m_pWatcher(reactor) {}

    CWatchingReactor* Watcher() const { return m_pWatcher; }
    // Reactor thread only, or while it does not run.
    const CTopicDepthMarketDataField* Stored(int topic, const char* instrumentID) {
        return m_MarketDataStore.Find(topic, instrumentID);
    }

private:
    CWatchingReactor* m_pWatcher;
};

// Depth data, package brackets and heartbeat warnings in arrival order, with the number of callbacks
// that did not run on the API's reactor thread while it ran.
class CMulticastSpi : public mavo_test::CDepthSpi {
public:
    CMulticastSpi(CEventLog* log, dravo_vbn::CReactor* reactor)
        : CDepthSpi(log), m_pLog(log), m_pReactor(reactor) {}
    virtual ~CMulticastSpi() {}

    void OnPackageStart(int topicID, int sequenceNo) override {
        Check();
        CDepthSpi::OnPackageStart(topicID, sequenceNo);
    }
    void OnRtnDepthMarketData(CQRVMavoDepthMarketDataField* record) override {
        Check();
        CDepthSpi::OnRtnDepthMarketData(record);
        if (onDepth) {
            onDepth(*record);
        }
    }
    void OnHeartBeatWarning(int timeLapse) override {
        Check();
        m_pLog->Add("HeartBeatWarning " + std::to_string(timeLapse));
    }
    int ForeignCalls() const { return m_foreign; }

    // Called after each depth record is logged, on the callback's thread.
    std::function<void(const CQRVMavoDepthMarketDataField&)> onDepth;

private:
    void Check() {
        if (m_pReactor->IsRunning() && !m_pReactor->IsCurrentThread()) {
            m_foreign++;
        }
    }

    CEventLog* m_pLog;
    dravo_vbn::CReactor* m_pReactor;
    std::atomic<int> m_foreign{0};
};

// A location of this process at the place, on a free pair of ports.
inline std::string MakeLocation(const dravo_vbn::test::TMultiPlace& place, int groupIndex) {
    const int port = dravo_vbn::test::FreePortPair();
    EXPECT_GT(port, 0);
    return dravo_vbn::test::MultiLocation(place, groupIndex, port);
}

// The sending end of a location (the client side: it sends to the location's port), on a reactor that
// never runs: everything it sends is written at once on the test's thread.
class CDepthSender {
public:
    explicit CDepthSender(const std::string& location) {
        dravo_vbn::CServiceName name(location.c_str(), false);
        dravo_vbn::CChannel* channel = dravo_vbn::GetNetworkFactory()->Connect(&name);
        if (channel != nullptr) {
            m_session.reset(new CMulticastSessionExtend(&m_reactor, channel, true, 0, 60000));
        }
        m_package.ConstructAllocate(4000, 1000);
    }

    bool IsOpen() const { return m_session != nullptr; }

    // One package of tid with the request id and sequence number, holding one depth field per stream.
    void Send(DWORD tid, DWORD requestId, DWORD sequenceNo, const std::vector<std::string>& depthStreams) {
        m_package.PreparePackage(tid, dravo_vbn::CHAIN_LAST);
        m_package.GetQRVCHeader()->SetRequestID(requestId);
        m_package.GetQRVCHeader()->SetSequenceNo(sequenceNo);
        for (const std::string& stream : depthStreams) {
            char* data = m_package.AllocField(CQRVMavoDepthMarketDataFieldDescribe.GetFieldID(),
                                              static_cast<uint16_t>(stream.size()));
            ASSERT_NE(nullptr, data);
            memcpy(data, stream.data(), stream.size());
        }
        ASSERT_EQ(0, m_session->SendPackage(&m_package));
        m_session->HandleOutput();
    }
    void SendFull(DWORD requestId, DWORD sequenceNo, const std::vector<TDepth>& records) {
        std::vector<std::string> streams;
        for (const TDepth& record : records) {
            streams.push_back(mavo_test::PackDepth(record));
        }
        Send(TID_RtnDepthMarketData, requestId, sequenceNo, streams);
    }
    void SendHeartbeat() {
        m_session->OnTimer(CMulticastSessionExtend::kSendTimerId);
        m_session->HandleOutput();
    }
    // Bytes as one datagram, as they are.
    void SendBytes(const std::string& datagram) {
        m_session->GetChannel()->Write(static_cast<int>(datagram.size()), datagram.data());
    }

private:
    dravo_vbn::CSelectReactor m_reactor;
    std::unique_ptr<CMulticastSessionExtend> m_session;
    dravo_vbn::CQRVCPackage m_package;
};

// A multicast-mode API over a watching reactor with its callback object registered, a location at the
// test's place (loopback or the private network's interface) to register and two depth records to send
// there; Release ends it after each test.
class CMulticastModeTestBase : public testing::TestWithParam<dravo_vbn::test::TMultiPlace> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        if (GetParam().onInterface) {
            SKIP_WITHOUT_PRIVATE_INTERFACE();
        }
        mavo_test::InitOnce();
        m_reactor = new CWatchingReactor();
        m_api = new CMulticastApi(m_dir.FlowPath(), m_reactor);
        m_spi.reset(new CMulticastSpi(&m_log, m_reactor));
        m_api->RegisterSpi(m_spi.get());
        m_location = Location(0);
    }
    void TearDown() override {
        if (m_api != nullptr) {
            m_api->Release();
        }
    }

    std::string Location(int groupIndex) const { return MakeLocation(GetParam(), groupIndex); }

    void Register(const std::string& location) {
        std::string address = location;
        m_api->RegisterMultiChannel(&address[0]);
    }

    mavo_test::CScratchDir m_dir;
    CEventLog m_log;
    CWatchingReactor* m_reactor = nullptr;  // deleted by Release
    CMulticastApi* m_api = nullptr;
    std::unique_ptr<CMulticastSpi> m_spi;
    std::string m_location;
    const TDepth m_cu = mavo_test::MakeDepth("cu2403", 71230, 300, "09:30:01");
    const TDepth m_al = mavo_test::MakeDepth("al2405", 19000, 90, "09:30:02");
};

}  // namespace multicast_test
