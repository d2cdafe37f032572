// A TCP channel whose bytes travel through an established TLS connection.
#pragma once

#include <openssl/ssl.h>

#include <memory>

#include "tcpnetwork/TcpChannel.h"

namespace dravo_vbn {

class CSslChannel : public CTcpChannel {
public:
    // The TLS library's read buffer: as large as a session's receive buffer, so one socket read can fill
    // the session's buffer.
    static constexpr int kReadBufferSize = 256 * 1024;

    // Takes ownership of the connection (its handshake done) and of the socket under it; commonName is
    // the peer certificate's, or null when the peer was not verified.
    CSslChannel(SSL* connection, const char* commonName, int socket);
    // Frees the connection without a closing handshake, then the TCP part closes the socket.
    ~CSslChannel() override;

    const char* GetCommonName() override { return m_CommonName.get(); }

protected:
    // 0 when the TLS connection waits for the socket, in either direction.
    int ReadImp(int size, char* buffer) override;
    bool HasBufferedInput() override;
    int WriteImp(int length, const char* data) override;

private:
    int Result(int result);

    SSL* m_Connection;
    std::unique_ptr<char[]> m_CommonName;
};

}  // namespace dravo_vbn
