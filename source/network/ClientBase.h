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

protected:
    // A system call of the connect failed with error. A busy host may have no descriptor free for a moment:
    // that is a failed connect like a refused one, never a stop, and the next one may work. Reported at
    // LOG_WARNING; what becomes m_ErrorText.
    void FailSystemCall(const char* what, int error);
};

}  // namespace dravo_vbn
