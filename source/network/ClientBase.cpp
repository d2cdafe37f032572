/*
 * Records why a connect failed, as m_ErrorText and as the fault that GetFault returns. The three
 * specific reporters log a warning and end in Fail, which stores without logging.
 */
#include "network/ClientBase.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"

namespace dravo_vbn {

void CClientBase::FailSystemCall(const char* what, const char* call, int error) {
    g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "%s, GET_LAST_SOCK_ERROR()=%d", what, error);
    char reason[sizeof m_Fault.reason];
    // This form of strerror_r may return a fixed string and leave the buffer untouched, so only
    // its return value is used.
    Fail(what, call, call != nullptr ? strerror_r(error, reason, sizeof reason) : "");
}

void CClientBase::FailNameLookup(const char* what, int error) {
    // A lookup that failed in a system call (no descriptor for the resolver, say) tells why through errno.
    char reason[sizeof m_Fault.reason];
    const char* text = error == EAI_SYSTEM ? strerror_r(errno, reason, sizeof reason) : gai_strerror(error);
    g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "getaddrinfo error: %s", text);
    Fail(what, "getaddrinfo", text);
}

void CClientBase::FailLocation(const char* what, const char* step, const char* reason) {
    g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "%s, %s: %s", what, step, reason);
    Fail(what, step, reason);
}

void CClientBase::Fail(const char* what, const char* call, const char* reason) {
    // Only the pointers what and call are kept, so their text must outlive the fault; reason is
    // copied, cut to 127 characters.
    m_ErrorText = what;
    m_Fault.call = call;
    snprintf(m_Fault.reason, sizeof m_Fault.reason, "%s", reason);
}

}  // namespace dravo_vbn
