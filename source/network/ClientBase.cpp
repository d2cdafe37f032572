#include "network/ClientBase.h"

#include "event/EventMonitor.h"

namespace dravo_vbn {

void CClientBase::FailSystemCall(const char* what, int error) {
    g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "%s, GET_LAST_SOCK_ERROR()=%d", what, error);
    m_ErrorText = what;
}

}  // namespace dravo_vbn
