// Interface through which a name-server session hands over what it receives and reports its end.
#pragma once

namespace dravo_vbn {
class CPackage;
}

class CNsSession;

class CNsSessionCallback {
public:
    // A validated request or reply; a negative result stops the session from reading further.
    virtual int OnNsPackage(dravo_vbn::CPackage* package, CNsSession* session) = 0;
    // The session has ended and is about to delete itself.
    virtual void OnNsSessionLost(CNsSession* session, int reason) = 0;

protected:
    ~CNsSessionCallback() {}
};
