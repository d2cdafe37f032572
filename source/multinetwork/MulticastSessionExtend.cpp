/*
 * Adds a heartbeat to the session, with one timer whose role is fixed at construction. The sending
 * side sends the prepared heartbeat package on each tick. The receiving side shares m_bReceived
 * between HandlePackage, which sets it, and OnTimer, which clears it or reports silence.
 */
#include "multinetwork/MulticastSessionExtend.h"

#include "event/EventMonitor.h"
#include "qrvprotocol/QRVCProtocol.h"

namespace dravo_vbn {

CMulticastSessionExtend::CMulticastSessionExtend(CReactor* reactor, CChannel* channel, bool sendingRole,
                                                 int topicId, int cycleMs)
    : CMulticastSession(reactor, channel, topicId),
      m_bSendingRole(sendingRole),
      m_bReceived(false),
      m_nCycle(cycleMs),
      m_bHeartbeatOn(cycleMs > 0) {
    m_Heartbeat.ConstructAllocate(kHeartbeatSize, kHeartbeatReserve);
    if (m_bHeartbeatOn) {
        SetTimer(m_bSendingRole ? kSendTimerId : kCheckTimerId, m_nCycle);
    }
    g_EventMonitor.Report(LOG_INFO, "vbn_frame",
                          "MultiSession [%s], enable heartbeat [%s]. sessionid [0x%08x], nCycleTime [%d]ms",
                          m_bSendingRole ? "server" : "client", m_bHeartbeatOn ? "true" : "false",
                          GetSessionID(), m_nCycle);
}

void CMulticastSessionExtend::OnTimer(int timerId) {
    if (!m_bHeartbeatOn) {
        return;
    }
    if (timerId == kSendTimerId && m_bSendingRole) {
        m_Heartbeat.PreparePackage(TID_MULTICAST_HEARTBEAT, CHAIN_LAST);
        GetQRVCProtocol()->Send(&m_Heartbeat, nullptr);
    } else if (timerId == kCheckTimerId && !m_bSendingRole) {
        // With a cycle of 1000 ms, a package at 300 ms is cleared by the check at 1000, and the
        // check at 2000 reports if nothing else came. Silence is thus told one to two cycles after
        // the last package, and again on each silent check.
        if (m_bReceived) {
            m_bReceived = false;
        } else if (GetReceiver() != nullptr) {
            GetReceiver()->OnHeartbeatTimeout();
        }
    }
}

int CMulticastSessionExtend::HandlePackage(CPackage* package, CProtocol* from) {
    if (!IsOwnProtocol(from)) {
        return 0;
    }
    // Set before the base class tests the enabled flag, so Disable causes no timeouts.
    m_bReceived = true;
    CQRVCPackage* qrvcPackage = static_cast<CQRVCPackage*>(package);
    const TQRVCHeader* header = qrvcPackage->GetQRVCHeader();
    if (header != nullptr && header->GetTransactionId() == TID_MULTICAST_HEARTBEAT) {
        if (GetReceiver() != nullptr) {
            GetReceiver()->OnHeartbeat(qrvcPackage);
        }
        return 0;
    }
    return CMulticastSession::HandlePackage(package, from);
}

}  // namespace dravo_vbn
