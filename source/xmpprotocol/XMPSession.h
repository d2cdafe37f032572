// Session whose stack is the XMP link layer on the channel protocol; XMP's failures end it.
#pragma once

#include <memory>

#include "channelprotocol/Session.h"

namespace dravo_vbn {

class CXMPProtocol;

class CXMPSession : public CSession {
public:
    // Far more than the 4358 bytes one package needs: each read takes many packages, so the system calls
    // per package stay few. Reads of 256 KB, as a plain recv loop makes them, cost the reactor a quarter
    // less per record than reads of 128 KB.
    static constexpr int kReceiveSize = 256 * 1024;

    CXMPSession(CReactor* reactor, CChannel* channel);
    ~CXMPSession() override;

    int HandleEvent(int eventId, DWORD value, void* pointer) override;
    void Restart(CChannel* channel) override;

    void SetHeartbeatTimeout(int seconds);
    // The layer further protocols are stacked on.
    CXMPProtocol* GetXMPProtocol() const { return m_pXMPProtocol.get(); }

private:
    std::unique_ptr<CXMPProtocol> m_pXMPProtocol;
};

}  // namespace dravo_vbn
