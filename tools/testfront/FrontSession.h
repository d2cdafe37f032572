// One client connection of the test front: answers its requests and queues the market data it subscribed.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "qrvfield/QrvData.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "qrvprotocol/QrvcRspCallback.h"
#include "testfront/FrontFlow.h"

namespace kesto_testfront {

class CFrontService;

class CFrontSession : public dravo_vbn::CQRVCSession, public dravo_vbn::CQrvcRspCallback {
public:
    // Login replies and market data: a series no client subscribes, so that login replies reach the
    // client's own handling of them and market data its routing by the topic in the request id.
    static constexpr WORD kNotificationSeries = 0;
    // Every other reply: the series of the client's dialog subscriber, numbered from 1 per connection.
    static constexpr WORD kDialogSeries = 1;

    // Takes ownership of channel; call on the reactor's thread.
    CFrontSession(dravo_vbn::CReactor* reactor, dravo_vbn::CChannel* channel, CFrontService* service);

    int HandleResponse(dravo_vbn::CQRVCPackage* package, dravo_vbn::CQRVCSession* session) override;
    // A silent connection is read but never written.
    void GetIds(int* readId, int* writeId) override;

    // Market data, from the service. False while the connection's backlog of market data is full.
    bool HasRoom();
    // Queued when the connection subscribed the record's instrument: in full the first time, then as a delta.
    void OfferDepth(const CQRVMavoDepthMarketDataField& record);
    // The first record of each newly subscribed instrument, once the subscription's replies are out.
    void SendPendingSnapshots();
    // Queues the market-data package being filled.
    void FlushMarketData();

    void SendGarbage();
    void SendTruncatedPackage();
    void InjectSequenceGap();
    void GoSilent();

private:
    struct TSubscription {
        // The last record sent, the base of the next delta.
        CQRVMavoDepthMarketDataField last;
        bool sent;
    };

    bool IsActive();
    void HandleLogin(dravo_vbn::CQRVCPackage* package);
    void HandleLogout(dravo_vbn::CQRVCPackage* package);
    void HandleInstruments(dravo_vbn::CQRVCPackage* package, bool subscribe);
    void FinishInstruments(bool subscribe, DWORD requestId);
    void HandleMarketTopic(dravo_vbn::CQRVCPackage* package);
    void AnswerError(DWORD requestId, int errorId, const char* errorMsg);

    // Starts a reply in the reply package; AppendReply queues it.
    void PrepareReply(DWORD tid, char chain, DWORD requestId);
    void AppendReply(CFrontFlow* flow);
    void AppendDepth(const CQRVMavoDepthMarketDataField& record, TSubscription* subscription);
    bool AddDepthField(DWORD tid, const CQRVMavoDepthMarketDataField& wire);
    // Writes a QRVC package into the link as the stack would frame it, bypassing the QRVC layer's checks.
    void PushFramed(dravo_vbn::CQRVCPackage* package);

    CFrontService* m_pService;
    CFrontFlow m_NotificationFlow;
    CFrontFlow m_DialogFlow;
    dravo_vbn::CQRVCPackage m_Reply;
    // The market-data package being filled: m_nOpenRecords records of TID m_OpenTid.
    dravo_vbn::CQRVCPackage m_MarketData;
    int m_nOpenRecords;
    DWORD m_OpenTid;
    bool m_bLoggedIn;
    bool m_bSilent;
    std::unordered_map<std::string, TSubscription> m_Subscriptions;
    std::vector<std::string> m_PendingSnapshots;
    // Instruments of the subscription and unsubscription requests whose last package has not come yet.
    std::vector<std::string> m_PendingSubscribe;
    std::vector<std::string> m_PendingUnsubscribe;
};

}  // namespace kesto_testfront
