#include "sslnetwork/SslChannel.h"

#include <openssl/err.h>

#include <cstring>

namespace dravo_vbn {

CSslChannel::CSslChannel(SSL* connection, const char* commonName, int socket)
    : CTcpChannel(socket), m_Connection(connection) {
    if (commonName != nullptr) {
        size_t length = strlen(commonName);
        m_CommonName.reset(new char[length + 1]);
        memcpy(m_CommonName.get(), commonName, length + 1);
    }
}

CSslChannel::~CSslChannel() {
    SSL_free(m_Connection);
}

int CSslChannel::Result(int result) {
    if (result > 0) {
        return result;
    }
    int kind = SSL_get_error(m_Connection, result);
    return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE ? 0 : -1;
}

// The error queue is per thread and shared by every TLS connection on it: clear what an earlier call left,
// so SSL_get_error judges this call alone.
int CSslChannel::ReadImp(int size, char* buffer) {
    ERR_clear_error();
    return Result(SSL_read(m_Connection, buffer, size));
}

int CSslChannel::WriteImp(int length, const char* data) {
    ERR_clear_error();
    return Result(SSL_write(m_Connection, data, length));
}

bool CSslChannel::HasBufferedInput() {
    return m_Connection != nullptr && SSL_pending(m_Connection) > 0;
}

}  // namespace dravo_vbn
