// The connecting side of one channel kind; made for a single connect.
#pragma once

#include "network/Channel.h"
#include "network/ServiceName.h"

namespace dravo_vbn {

// Why a connect failed: the step that failed (a system call, the TLS handshake, the part of the location
// that cannot be used) and the reason, in the system's or the TLS library's words. call is null when the
// connect met no failure it can name.
struct TConnectFault {
    TConnectFault() : call(nullptr), reason{} {}

    const char* call;
    char reason[128];
};

class CClientBase {
public:
    CClientBase() : m_ErrorText(nullptr) {}
    virtual ~CClientBase() {}
    CClientBase(const CClientBase&) = delete;
    CClientBase& operator=(const CClientBase&) = delete;

    // The caller owns the channel; null when the connect failed (m_ErrorText says why).
    virtual CChannel* Connect(CServiceName* name) = 0;

    // After a connect that gave null: why, if it can say.
    const TConnectFault& GetFault() const { return m_Fault; }

    const char* m_ErrorText;

protected:
    // The system call call of the connect failed with error. A busy host may have no descriptor free for a
    // moment: that is a failed connect like a refused one, never a stop, and the next one may work. Reported
    // at LOG_WARNING with the error code; what becomes m_ErrorText, call and the error's text the fault. A
    // null call: no system call failed, what the connect could not use was the location itself.
    void FailSystemCall(const char* what, const char* call, int error);
    // The name lookup of the connect failed with the lookup's error code; what becomes m_ErrorText.
    void FailNameLookup(const char* what, int error);
    // The location can never be connected to, however often it is tried (a port out of range, a host the
    // form cannot take): the step that refused it and why become the fault, what becomes m_ErrorText.
    void FailLocation(const char* what, const char* step, const char* reason);
    // what becomes m_ErrorText, call and reason the fault, with no report: as the front refusing, not
    // answering or failing the handshake, which may go on for long and which the connecter manager tells
    // once an outage.
    void Fail(const char* what, const char* call, const char* reason);

private:
    TConnectFault m_Fault;
};

}  // namespace dravo_vbn
