// A multicast session with a heartbeat: the sending side sends one every cycle, the receiving side
// reports every cycle in which nothing arrived.
#pragma once

#include "multinetwork/MulticastSession.h"
#include "qrvprotocol/QRVCPackage.h"

namespace dravo_vbn {

// The heartbeat: a bare 32-byte QRVC header with this TID and CHAIN_LAST, one datagram.
const DWORD TID_MULTICAST_HEARTBEAT = 0x10000001;

class CMulticastSessionExtend : public CMulticastSession {
public:
    static const int kSendTimerId = 1;
    static const int kCheckTimerId = 2;
    static const int kHeartbeatSize = 4000;
    static const int kHeartbeatReserve = 1000;

    // A cycle of 0 or less sets no timer.
    CMulticastSessionExtend(CReactor* reactor, CChannel* channel, bool sendingRole, int topicId, int cycleMs);

    void OnTimer(int timerId) override;
    // Anything from the session's QRVC layer counts as a sign of life, also while disabled; heartbeats
    // go to the receiver's OnHeartbeat only.
    int HandlePackage(CPackage* package, CProtocol* from) override;

private:
    CQRVCPackage m_Heartbeat;
    bool m_bSendingRole;
    bool m_bReceived;
    int m_nCycle;
    bool m_bHeartbeatOn;
};

}  // namespace dravo_vbn
