// Test helper: a client of the test front built from the framework's client pieces: a QRVC session over TCP
// that publishes its requests as series 1, takes the front's dialog series in order as the user API's dialog
// subscriber does, and records every package that arrives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "channelprotocol/SessionCallback.h"
#include "event/SelectReactor.h"
#include "flow/QueueCachedFlow.h"
#include "qrvfield/QrvData.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "qrvprotocol/QRVCSubscriber.h"
#include "qrvprotocol/QrvcRspCallback.h"
#include "support/ReactorCall.h"

namespace kesto_testfront {
namespace test {

// Appends record to package as a field of describe's type.
template <class T>
void AppendRecord(dravo_vbn::CQRVCPackage* package, const dravo_vbn::CFieldDescribe& describe,
                  const T& record) {
    char* data =
        package->AllocField(describe.GetFieldID(), static_cast<uint16_t>(describe.GetStreamLength()));
    describe.StructToStream(reinterpret_cast<const char*>(&record), data, false);
}

struct TReceived {
    uint16_t series;
    uint32_t sequenceNo;
    uint32_t tid;
    uint32_t requestId;
    char chain;
    std::string package;  // header included

    // The package's fields of one type, in order.
    template <class T>
    std::vector<T> Fields(const dravo_vbn::CFieldDescribe& describe) const {
        std::vector<T> records;
        T record;
        for (dravo_vbn::CFieldIterator it(package.data() + dravo_vbn::QRVC_HEADER_LENGTH,
                                          package.data() + package.size(), &describe, false);
             !it.IsEnd(); it.Next()) {
            it.Retrieve(&record);
            records.push_back(record);
        }
        return records;
    }
};

class CFrontTestClient : public dravo_vbn::CSessionCallback,
                         public dravo_vbn::CQrvcRspCallback,
                         public dravo_vbn::CQRVCSubscriber {
public:
    static constexpr WORD kDialogSeries = 1;

    CFrontTestClient();
    ~CFrontTestClient() override;

    // heartbeatTimeout 0 keeps the link layer's default.
    bool Connect(const std::string& location, int heartbeatTimeout = 0);
    // Queues one request; fill appends its fields.
    void Send(uint32_t tid, char chain, uint32_t requestId,
              const std::function<void(dravo_vbn::CQRVCPackage*)>& fill);
    void Login(uint32_t requestId, const char* userId);
    // As the user API sends them: the instruments in packages that continue the request, then for a
    // subscription a last package with the dialog series' Dissemination field, for an unsubscription the
    // last instrument package marked last.
    void Subscribe(const std::vector<std::string>& instruments);
    void Unsubscribe(const std::vector<std::string>& instruments);

    // Waits until ready holds for what arrived (at most timeoutMs) and returns all of it.
    std::vector<TReceived> WaitUntil(const std::function<bool(const std::vector<TReceived>&)>& ready,
                                     int timeoutMs = 5000);
    std::vector<TReceived> Packages();
    // The reason of the session's loss, -1 when it did not end within timeoutMs.
    int WaitForLoss(int timeoutMs = 5000);

    int HandleResponse(dravo_vbn::CQRVCPackage* package, dravo_vbn::CQRVCSession* session) override;
    void SetCommPhaseNo(WORD) override {}
    WORD GetSequenceSeries() override { return kDialogSeries; }
    int GetReceivedCount() override { return m_nDialogCount; }
    int HandleMessage(dravo_vbn::CQRVCPackage* package) override;
    void OnSessionConnected(dravo_vbn::CSession*) override {}
    void OnSessionDisconnected(dravo_vbn::CSession* session, int reason) override;
    void OnSessionWarning(dravo_vbn::CSession*, int, int) override {}

private:
    void Record(dravo_vbn::CQRVCPackage* package);
    void SendInstruments(uint32_t tid, const std::vector<std::string>& instruments, char lastChain);

    dravo_vbn::CSelectReactor m_Reactor;
    dravo_vbn::test::CReactorCall m_Call;
    dravo_vbn::CQueueCachedFlow m_Requests;
    dravo_vbn::CQRVCPackage m_Request;
    dravo_vbn::CQRVCSession* m_pSession;  // deletes itself when the connection ends
    int m_nDialogCount;

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<TReceived> m_Received;
    int m_nLossReason;
};

}  // namespace test
}  // namespace kesto_testfront
