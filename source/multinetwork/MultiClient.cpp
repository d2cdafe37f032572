/*
 * Opens the client end of a multicast pair and wraps it in a channel, or records why the set-up
 * failed.
 */
#include "multinetwork/MultiClient.h"

#include "multinetwork/MultiChannel.h"
#include "multinetwork/MultiSocket.h"

namespace dravo_vbn {

CMultiClient::CMultiClient() {}

CMultiClient::~CMultiClient() {}

CChannel* CMultiClient::Connect(CServiceName* name) {
    CMultiSocket endpoint;
    const char* failure = endpoint.Open(name, true);
    if (failure != nullptr) {
        // A location reason marks a fault in the configured text itself; without one, the errno
        // value kept by the endpoint is reported.
        if (endpoint.GetLocationReason() != nullptr) {
            FailLocation(failure, endpoint.GetFailedCall(), endpoint.GetLocationReason());
        } else {
            FailSystemCall(failure, endpoint.GetFailedCall(), endpoint.GetError());
        }
        return nullptr;
    }
    return new CMultiChannel(&endpoint);
}

}  // namespace dravo_vbn
