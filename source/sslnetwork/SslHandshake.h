// Runs the TLS handshake on a new TCP connection and makes the channel that carries it.
#pragma once

#include <openssl/ssl.h>

#include "network/Channel.h"

namespace dravo_vbn {

// How long one handshake step may wait for the socket.
const int kSslHandshakeStepMs = 5000;

// The error text of a connection that could not be made or whose handshake failed.
const char kSslHandshakeFailed[] = "client SSL_new error";

// What differs between the two ends of a handshake.
struct TSslRole {
    bool m_Client;
    // The m_ErrorText of a step that waited too long.
    const char* m_TimeoutText;
    // Named in the report of the negotiated version.
    const char* m_Caller;
    const char* m_VersionFormat;
};

extern const TSslRole g_SslClientRole;
extern const TSslRole g_SslServerRole;

// Handshakes on a connected non-blocking socket, waiting at most stepTimeoutMs for each step. A client
// checks the server's certificate against host (an IP address text or a DNS name). Null on failure, with
// the socket closed, *errorText saying what failed and reason (reasonSize characters, or null) why, in the
// TLS library's words where it has them; *errorText is null on success.
CChannel* EstablishSslChannel(SSL_CTX* context, int socket, const TSslRole& role, const char* host,
                              int stepTimeoutMs, const char** errorText, char* reason, int reasonSize);

}  // namespace dravo_vbn
