// One layer of a session's protocol stack: unwraps received packages upwards, wraps sent ones downwards.
#pragma once

#include <memory>
#include <vector>

#include "channelprotocol/ProtocolCallback.h"
#include "datastruct/Package.h"
#include "event/EventHandler.h"

namespace dravo_vbn {

class CSession;

// Gives up one reference to a package object; the last reference deletes it.
struct CPackageRefRelease {
    void operator()(CPackage* package) const { package->ReleaseRef(); }
};
typedef std::unique_ptr<CPackage, CPackageRefRelease> CPackageRef;

class CProtocol : public CProtocolCallback, public CEventHandler {
public:
    // The layer takes one reference to each package (either may be null).
    CProtocol(CReactor* reactor, int headerReserve, CPackage* recvPackage, CPackage* sendPackage);
    ~CProtocol() override;

    // Splits package into packages of this layer and passes each one up.
    int HandlePackage(CPackage* package, CProtocol* from) override;

    virtual void AttachLower(CProtocol* lower, int activeId);
    virtual void DetachLower(CProtocol* lower);
    // Finishes package and hands it to every lower layer; 0, or the first negative result of either step.
    virtual int Send(CPackage* package, CProtocol* upper);
    // Passes one validated package to the upper layer stacked under its id.
    virtual int Pop(CPackage* package);
    virtual int OnRecvErrorPackage(CPackage* package);
    virtual int Push(CPackage* package, CProtocol* upper);
    virtual int MakePackage(CPackage* package, CProtocol* upper);

    int GetActiveID() const { return m_nActiveId; }
    int GetHeaderReserve() const { return m_nHeaderReserve; }
    CSession* GetSession() const { return m_pSession; }
    void SetSession(CSession* session) { m_pSession = session; }
    void SetDefaultCallback(CProtocolCallback* callback) { m_pDefaultCallback = callback; }

protected:
    // Sends an event synchronously to the session, when there is one.
    void SendSessionEvent(int eventId, DWORD value);

    CPackageRef m_pRecvPackage;
    CPackageRef m_pSendPackage;

private:
    std::vector<CProtocol*> m_lowers;
    CProtocol* m_pFirstUpper;
    CProtocol* m_pNextUpper;
    int m_nHeaderReserve;
    int m_nActiveId;
    CProtocolCallback* m_pDefaultCallback;
    CSession* m_pSession;
};

}  // namespace dravo_vbn
