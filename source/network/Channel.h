// One connected socket that moves bytes (stream) or whole datagrams for a session.
#pragma once

#include "platform/Types.h"

namespace dravo_vbn {

class CChannel {
public:
    CChannel(bool datagram, int socket);
    // Concrete channels call Disconnect() in their own destructor, while DisconnectImp still exists.
    virtual ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    virtual const char* GetRemoteAddress() { return ""; }
    virtual WORD GetRemotePort() { return 0; }
    virtual DWORD GetRemoteIP() { return 0; }
    virtual const char* GetLocalAddress() { return ""; }
    virtual const char* GetCommonName() { return nullptr; }
    // The socket the reactor watches; 0 (the reactor's "none") once it is closed. Descriptor 0 itself
    // never reaches a channel while the host program keeps its standard input open.
    virtual int GetId();
    // Bytes already taken off the socket but not yet read (a TLS record in progress): the socket will
    // not turn readable for them, so the reader must not stop while this holds.
    virtual bool HasBufferedInput() { return false; }

    // Byte count, 0 when nothing can move now, -1 on an error, a closed peer or a disconnected channel.
    int Read(int size, char* buffer);
    int Write(int length, const char* data);
    // Closes the socket once; false (nothing done) when already disconnected.
    bool Disconnect();
    bool CheckConnection();
    bool IsAvailable();

    bool IsDatagram() const { return m_Datagram; }
    bool IsConnected() const { return m_Connected; }

protected:
    virtual int ReadImp(int size, char* buffer) = 0;
    virtual int WriteImp(int length, const char* data) = 0;
    virtual bool Available() = 0;
    // Closes the socket and returns the new connected flag.
    virtual bool DisconnectImp() = 0;
    virtual bool CheckConnectionImp() = 0;

    int m_Socket;

private:
    bool m_Datagram;
    bool m_Connected;
};

}  // namespace dravo_vbn
