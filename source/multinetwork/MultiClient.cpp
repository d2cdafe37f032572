#include "multinetwork/MultiClient.h"

#include "event/EventMonitor.h"
#include "multinetwork/MultiChannel.h"
#include "multinetwork/MultiSocket.h"

namespace dravo_vbn {

CMultiClient::CMultiClient() {}

CMultiClient::~CMultiClient() {}

CChannel* CMultiClient::Connect(CServiceName* name) {
    CMultiSocket endpoint;
    const char* failure = endpoint.Open(name, true);
    if (failure != nullptr) {
        g_EventMonitor.Report(LOG_WARNING, "vbn_frame",
                              "CMultiClient::Connect, %s, location [%s], GET_LAST_SOCK_ERROR()=%d", failure,
                              name->m_Location, endpoint.GetError());
        m_ErrorText = failure;
        return nullptr;
    }
    return new CMultiChannel(&endpoint);
}

}  // namespace dravo_vbn
