// Opens the client end of a multicast pair: joined to the group, receives on the port after the service
// name's and sends to the port.
#pragma once

#include "network/ClientBase.h"

namespace dravo_vbn {

class CMultiClient : public CClientBase {
public:
    CMultiClient();
    ~CMultiClient() override;

    // No handshake: joins the group and returns the channel at once. The location may come from a name
    // server, so a set-up that fails gives null with m_ErrorText set and never stops the process.
    CChannel* Connect(CServiceName* name) override;
};

}  // namespace dravo_vbn
