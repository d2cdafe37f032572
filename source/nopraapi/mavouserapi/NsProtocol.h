// The one protocol layer of a name-server session: splits the received bytes into requests and replies.
#pragma once

#include "channelprotocol/Protocol.h"

// Sent to the name-server session when the received bytes are malformed; the session then disconnects
// with it as the reason.
const int EVENT_NS_PACKAGE_ERROR = 0xB001;

class CNsProtocol : public dravo_vbn::CProtocol {
public:
    explicit CNsProtocol(dravo_vbn::CReactor* reactor);

    int OnRecvErrorPackage(dravo_vbn::CPackage* package) override;
};
