// XMP link layer: frames the byte stream into packages and supervises the link with keepalives.
#pragma once

#include <cstdint>

#include "channelprotocol/Protocol.h"
#include "datastruct/Package.h"
#include "xmpprotocol/XMPPlainUpper.h"

namespace dravo_vbn {

class CXMPPackage;

class CXMPProtocol : public CProtocol {
public:
    static constexpr int kHeaderReserve = 133;
    static constexpr int kHeartbeatTimerId = 1;
    static constexpr int kHeartbeatTimerMs = 1000;
    // Seconds, until the peer asks for another.
    static constexpr uint32_t kDefaultSendInterval = 60;

    explicit CXMPProtocol(CReactor* reactor);

    // Frames the packages of package in one pass. A whole package of the plain upper's Type without an
    // extension is offered to the plain upper, which takes it up its own shorter way when it recognises it;
    // every other package (the ones it does not take, link control, other Types, extensions) takes the
    // layered way, one package at a time, and incomplete or malformed bytes are left to it as they are.
    int HandlePackage(CPackage* package, CProtocol* from) override;
    // Link control (Type 0) is consumed here; everything else goes up by its Type.
    int Pop(CPackage* package) override;
    int Push(CPackage* package, CProtocol* upper) override;
    int OnRecvErrorPackage(CPackage* package) override;
    void OnTimer(int timerId) override;

    // Sets the receive timeout (at least 4 s) and the warning time, and asks the peer to send
    // often enough for that timeout.
    void SetHeartbeatTimeout(int seconds);
    // The shortcut plain packages of the Type are offered to (null: none, every package goes the layered
    // way); not owned. It must give each package it takes the results the layer stacked under the Type
    // gives it.
    void SetPlainUpper(CXMPPlainUpper* upper, uint8_t type) {
        m_pPlainUpper = upper;
        m_nPlainType = type;
    }
    // A new connection: silence and the send interval the peer asked for are counted afresh; the
    // receive timeout stays.
    void Restart();

private:
    // The whole package of length bytes at the head of package, up the plain upper's way when it takes it,
    // else the layered way.
    int PassHead(CPackage* package, int length, CProtocol* from);
    // Every received package counts as a sign of life.
    void NoteReceived();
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
    CXMPPlainUpper* m_pPlainUpper;
    uint8_t m_nPlainType;
    // Views the package being handed up the layered way.
    CPackage m_Head;
};

}  // namespace dravo_vbn
