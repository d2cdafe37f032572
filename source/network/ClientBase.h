// The connecting side of one channel kind; made for a single connect.
#pragma once

#include "network/Channel.h"
#include "network/ServiceName.h"

namespace dravo_vbn {

class CClientBase {
public:
    CClientBase() : m_ErrorText(nullptr) {}
    virtual ~CClientBase() {}
    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;

    // The caller owns the channel; null when the connect failed (m_ErrorText says why).
    virtual CChannel* Connect(CServiceName* name) = 0;

    const char* m_ErrorText;
};

}  // namespace dravo_vbn
