// What every listening side offers its maker: accept a channel, and the socket to watch for it.
#pragma once

#include "network/Channel.h"
#include "network/ServiceName.h"

namespace dravo_vbn {

class CServerBase {
public:
    explicit CServerBase(CServiceName* serviceName) : m_ServiceName(serviceName), m_ErrorText(nullptr) {}
    virtual ~CServerBase() {}
    CServerBase(const CServerBase&) = delete;
    CServerBase& operator=(const CServerBase&) = delete;

    // The caller owns the channel; null when nothing could be accepted.
    virtual CChannel* Accept() = 0;
    virtual int GetId() = 0;

    // Not owned.
    CServiceName* m_ServiceName;
    const char* m_ErrorText;
};

}  // namespace dravo_vbn
