// Test helper: a QRVC session over a memory channel with recording subscriber, handler and callback.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "channelprotocol/SessionCallback.h"
#include "event/SelectReactor.h"
#include "flow/QueueCachedFlow.h"
#include "qrvprotocol/MemoryChannel.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "qrvprotocol/QRVCSubscriber.h"
#include "qrvprotocol/QrvcRspCallback.h"
#include "qrvprotocol/WireBytes.h"

namespace dravo_vbn {
namespace test {

// Counts like the user API's subscribers: every delivered package adds one.
class CRecordingSubscriber : public CQRVCSubscriber {
public:
    CRecordingSubscriber(WORD series, int count) : m_series(series), m_count(count) {}
    void SetCommPhaseNo(WORD) override {}
    WORD GetSequenceSeries() override { return m_series; }
    int GetReceivedCount() override { return m_count; }
    int HandleMessage(CQRVCPackage* package) override {
        m_count++;
        sequenceNos.push_back(package->GetQRVCHeader()->GetSequenceNo());
        packages.push_back(ContentOf(package));
        return 0;
    }

    std::vector<uint32_t> sequenceNos;
    std::vector<std::string> packages;

private:
    WORD m_series;
    int m_count;
};

class CRecordingHandler : public CQrvcRspCallback {
public:
    int HandleResponse(CQRVCPackage* package, CQRVCSession*) override {
        packages.push_back(ContentOf(package));
        return 0;
    }
    std::vector<std::string> packages;
};

// Session callbacks arrive on the reactor thread once it runs.
class CRecordingCallback : public CSessionCallback {
public:
    void OnSessionConnected(CSession*) override {}
    void OnSessionDisconnected(CSession*, int reason) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reasons.push_back(reason);
        m_changed.notify_all();
    }
    void OnSessionWarning(CSession*, int eventId, int value) override {
        std::lock_guard<std::mutex> guard(m_lock);
        warnings.push_back({eventId, value});
    }
    // The reasons of the losses reported within timeoutMs of the first.
    std::vector<int> WaitForLoss(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return !m_reasons.empty(); });
        return m_reasons;
    }
    std::vector<std::pair<int, int>> warnings;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_reasons;
};

// A flow of count requests of one TID with request ids 1..count, each carrying one small field.
inline std::unique_ptr<CQueueCachedFlow> RequestFlow(int count, DWORD tid) {
    std::unique_ptr<CQueueCachedFlow> flow(new CQueueCachedFlow(false, 0, 0x4000, 10));
    CQRVCPackage request;
    request.ConstructAllocate(4000, 100);
    for (int i = 1; i <= count; i++) {
        request.PreparePackage(tid, CHAIN_LAST);
        request.GetQRVCHeader()->SetRequestID(static_cast<DWORD>(i));
        char* data = request.AllocField(0x3001, 4);
        StoreU32BE(data, static_cast<uint32_t>(i));
        request.MakePackage();
        flow->Append(request.Address(), request.Length());
    }
    return flow;
}

// The session is driven from the test thread while the reactor does not run (events sent to the
// session are then handled at once); RunUntilLost lets the reactor handle the queued loss.
class CSessionFixture {
    // As the user API does: a small send cache per session (before the session is made).
    struct CSmallSendCache {
        CSmallSendCache() { SetSendCacheNodes(10); }
    } m_smallSendCache;

public:
    CSessionFixture() : channel(new CMemoryChannel()), session(new CQRVCSession(&reactor, channel)) {
        session->SetSessionCallback(&callback);
    }
    ~CSessionFixture() {
        if (reactor.IsRunning()) {
            reactor.Stop(0);
            reactor.Join();
        }
        if (session != nullptr) {
            delete session;
        }
    }

    // Offers the fed bytes to the stack until they are used up or the session ends.
    void Receive(const std::string& bytes) {
        channel->Feed(bytes);
        while (channel->InputLeft() && channel->IsConnected()) {
            session->HandleInput();
        }
    }

    // Runs the reactor until the session has reported its loss and deleted itself.
    std::vector<int> RunUntilLost() {
        reactor.RegisterIO(session);
        reactor.Create();
        std::vector<int> reasons = callback.WaitForLoss();
        if (!reasons.empty()) {
            session = nullptr;
        }
        return reasons;
    }

    // The QRVC packages written to the channel so far.
    std::vector<std::string> Sent() {
        std::vector<std::string> packages;
        SplitLink(channel->Written(), &packages);
        return packages;
    }

    CSelectReactor reactor;
    CMemoryChannel* channel;  // owned by the session
    CQRVCSession* session;
    CRecordingCallback callback;
};

}  // namespace test
}  // namespace dravo_vbn
