// Interface through which the owner of sessions is told about their connection and loss.
#pragma once

namespace dravo_vbn {

class CSession;

class CSessionCallback {
public:
    virtual void OnSessionConnected(CSession* session) = 0;
    virtual void OnSessionDisconnected(CSession* session, int reason) = 0;
    virtual void OnSessionWarning(CSession* session, int eventId, int value) = 0;
    virtual ~CSessionCallback() {}
};

}  // namespace dravo_vbn
