// XMP link layer: frames the byte stream into packages and supervises the link with keepalives.
#pragma once

#include <cstdint>

#include "channelprotocol/Protocol.h"

namespace dravo_vbn {

class CXMPPackage;

class CXMPProtocol : public CProtocol {
public:
    static constexpr int kHeaderReserve = 133;
    static constexpr int kHeartbeatTimerId = 1;
    static constexpr int kHeartbeatTimerMs = 1000;

    explicit CXMPProtocol(CReactor* reactor);

    // Link control (Type 0) is consumed here; everything else goes up by its Type.
    int Pop(CPackage* package) override;
    int Push(CPackage* package, CProtocol* upper) override;
    int OnRecvErrorPackage(CPackage* package) override;
    void OnTimer(int timerId) override;

    // Sets the receive timeout (at least 4 s) and the warning time, and asks the peer to send
    // often enough for that timeout.
    void SetHeartbeatTimeout(int seconds);

private:
    CXMPPackage* SendPackage() const;
    // Sends a package of Type 0 that carries only the given extension.
    int SendLinkControl(uint8_t tag, const void* data, uint8_t length);
    uint32_t NowMs() const;

    // Reactor clock in milliseconds; differences are taken in milliseconds so a wrapping clock
    // never looks like a long silence.
    uint32_t m_nLastSendTime;
    uint32_t m_nLastRecvTimeoutTime;
    uint32_t m_nLastRecvWarningTime;
    // In seconds.
    uint32_t m_nSendInterval;
    uint32_t m_nRecvTimeout;
    uint32_t m_nRecvWarning;
};

}  // namespace dravo_vbn
