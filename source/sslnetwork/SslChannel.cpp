#include "sslnetwork/SslChannel.h"

#include <openssl/err.h>

#include <cstring>

#include "sslnetwork/SslLibraryGate.h"
#include "sslnetwork/SslSocketBio.h"

namespace dravo_vbn {

CSslChannel::CSslChannel(SSL* connection, const char* commonName, int socket)
    : CTcpChannel(socket), m_Connection(connection) {
    // From here on the TLS library fills its whole buffer with each socket read instead of reading every
    // record's header and body apart; on during the handshake, its last read could swallow data the peer
    // sent right behind it, which no readiness notice would then announce.
    SSL_set_read_ahead(m_Connection, 1);
    if (commonName != nullptr) {
        size_t length = strlen(commonName);
        m_CommonName.reset(new char[length + 1]);
        memcpy(m_CommonName.get(), commonName, length + 1);
    }
}

CSslChannel::~CSslChannel() {
    CSslLibraryGate::CPass pass;
    if (pass) {
        SSL_free(m_Connection);
    } else {
        CSslLibraryGate::LeaveToExit(m_Connection);
    }
}

int CSslChannel::Result(int result) {
    if (result > 0) {
        return result;
    }
    int kind = SSL_get_error(m_Connection, result);
    return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

// The error queue is per thread and shared by every TLS connection on it: clear what an earlier call left,
// so SSL_get_error judges this call alone. Once the process is exiting the channel fails as a broken
// connection does.
int CSslChannel::ReadImp(int size, char* buffer) {
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    return Result(SSL_read(m_Connection, buffer, size));
}

int CSslChannel::WriteImp(int length, const char* data) {
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    return Result(SSL_write(m_Connection, data, length));
}

// Read ahead, the TLS library may hold whole records it has not opened yet while it has no decrypted byte
// left, and the socket will not announce them again. The tail of a record is not input yet: the socket
// announces the rest of it. So open the next record with the socket held off, which neither reads the
// socket (a peer that never stops sending must not keep the reader past its budget) nor consumes a byte.
bool CSslChannel::HasBufferedInput() {
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return false;
    }
    if (SSL_pending(m_Connection) > 0) {
        return true;
    }
    if (SSL_has_pending(m_Connection) == 0) {
        return false;
    }
    BIO* bio = SSL_get_rbio(m_Connection);
    HoldSslSocketBio(bio, true);
    ERR_clear_error();
    char first;
    const int peeked = SSL_peek(m_Connection, &first, 1);
    HoldSslSocketBio(bio, false);
    // A closing alert or a broken record is input too: the next read reports it.
    return peeked > 0 || Result(peeked) < 0;
}

}  // namespace dravo_vbn
