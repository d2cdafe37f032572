// One address of a session factory's list, with the channel of the session made from it.
#pragma once

#include "network/ServiceName.h"
#include "platform/Types.h"

namespace dravo_vbn {

class CChannel;

class CConnecter {
public:
    // The location must carry a port.
    CConnecter(const char* location, DWORD tag)
        : m_ServiceName(location, false), m_pChannel(nullptr), m_nTag(tag), m_bFaultTold(false) {}

    CServiceName* GetServiceName() { return &m_ServiceName; }
    // Null while the address has no live session.
    CChannel* GetChannel() const { return m_pChannel; }
    void SetChannel(CChannel* channel) { m_pChannel = channel; }
    // Handed back with every channel made from this address.
    DWORD GetTag() const { return m_nTag; }
    // A failed connect was told to the application since a connect to this address last worked. Used on the
    // connect reactor's thread only.
    bool IsFaultTold() const { return m_bFaultTold; }
    void SetFaultTold(bool told) { m_bFaultTold = told; }

private:
    CServiceName m_ServiceName;
    CChannel* m_pChannel;  // not owned: the session owns it
    DWORD m_nTag;
    bool m_bFaultTold;
};

}  // namespace dravo_vbn
