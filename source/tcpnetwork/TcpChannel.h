// A non-blocking, no-delay TCP stream with the address texts of both ends.
#pragma once

#include "network/Channel.h"

namespace dravo_vbn {

class CTcpChannel : public CChannel {
public:
    // Takes ownership of a connected socket, which its maker has made non-blocking: a step that could fail
    // here would leave a client no way to fail its connect.
    explicit CTcpChannel(int socket);
    ~CTcpChannel() override;

    const char* GetRemoteAddress() override { return m_RemoteAddress; }
    WORD GetRemotePort() override { return m_RemotePort; }
    const char* GetLocalAddress() override { return m_LocalAddress; }

protected:
    int ReadImp(int size, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    bool Available() override { return true; }
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return true; }

private:
    char m_LocalAddress[64];
    WORD m_RemotePort;
    char m_RemoteAddress[64];
};

}  // namespace dravo_vbn
