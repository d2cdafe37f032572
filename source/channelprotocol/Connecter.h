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
        : m_ServiceName(location, false), m_pChannel(nullptr), m_nTag(tag) {}

    CServiceName* GetServiceName() { return &m_ServiceName; }
    // Null while the address has no live session.
    CChannel* GetChannel() const { return m_pChannel; }
    void SetChannel(CChannel* channel) { m_pChannel = channel; }
    // Handed back with every channel made from this address.
    DWORD GetTag() const { return m_nTag; }

private:
    CServiceName m_ServiceName;
    CChannel* m_pChannel;  // not owned: the session owns it
    DWORD m_nTag;
};

}  // namespace dravo_vbn
