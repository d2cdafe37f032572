#include "sslnetwork/SslHandshake.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslLibraryGate.h"
#include "sslnetwork/SslSocketBio.h"

namespace dravo_vbn {

const TSslRole g_SslClientRole = {true, "Can not connect to SSL server due to timeout",
                                  "dravo_vbn::CSslClient::CreateChannel", "%s SSL Client Version[%s]"};
const TSslRole g_SslServerRole = {false, "Can not accpet SSL client due to timeout",
                                  "dravo_vbn::CSslServer::CreateChannel", "%s SSL Server Version[%s]"};

static const char kNoCertificate[] = "Get perr certificate error";
static const char kNoCommonName[] = "Get certificate common name error";

// Each step may wait its own timeout, but a peer that dribbles bytes may not hold the connecting thread
// longer than this many of them in all.
static const int kHandshakeSteps = 3;
static const int kCommonNameLength = 200;

// The name the server's certificate must carry: an IP address is matched against the certificate's IP
// entries, anything else against its DNS names. An empty host could match nothing and is refused.
static bool ExpectHost(SSL* connection, const char* host) {
    if (host == nullptr || host[0] == '\0') {
        return false;
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(connection);
    unsigned char address[16];
    if (inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, host) == 1;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(param, host, 0) == 1;
}

// Where the texts of a failure go.
struct TFailureTexts {
    const char** errorText;
    char* reason;
    int reasonSize;
};

// Why a step of the TLS library failed, from its error queue: for a certificate that did not verify, also
// what the verification found; else the system's error, else fallback.
static void DescribeFailure(SSL* connection, int systemError, const char* fallback,
                            const TFailureTexts& out) {
    if (out.reason == nullptr) {
        return;
    }
    const unsigned long error = ERR_peek_error();
    const char* text = error != 0 ? ERR_reason_error_string(error) : nullptr;
    if (text != nullptr && connection != nullptr && ERR_GET_LIB(error) == ERR_LIB_SSL &&
        ERR_GET_REASON(error) == SSL_R_CERTIFICATE_VERIFY_FAILED) {
        snprintf(out.reason, static_cast<size_t>(out.reasonSize), "%s: %s", text,
                 X509_verify_cert_error_string(SSL_get_verify_result(connection)));
    } else if (text != nullptr) {
        snprintf(out.reason, static_cast<size_t>(out.reasonSize), "%s", text);
    } else if (systemError != 0) {
        char buffer[128];
        snprintf(out.reason, static_cast<size_t>(out.reasonSize), "%s",
                 strerror_r(systemError, buffer, sizeof buffer));
    } else {
        snprintf(out.reason, static_cast<size_t>(out.reasonSize), "%s", fallback);
    }
}

enum EHandshakeResult { HANDSHAKE_DONE, HANDSHAKE_FAILED, HANDSHAKE_TIMEOUT, HANDSHAKE_EXITING };

// One step of the handshake, inside the TLS library's gate: 0 when done, else what SSL_get_error says,
// or -1 when the process is exiting.
static int HandshakeStep(SSL* connection, bool client) {
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    errno = 0;
    int result = client ? SSL_connect(connection) : SSL_accept(connection);
    return result > 0 ? 0 : SSL_get_error(connection, result);
}

// On failure the TLS library's error queue, and errno, say why. The waits for the socket are outside the
// gate, so an exit or a fork never waits for a slow peer.
static EHandshakeResult Handshake(SSL* connection, int socket, bool client, int stepTimeoutMs) {
    uint32_t start = MonotonicMs();
    int budgetMs = stepTimeoutMs * kHandshakeSteps;
    for (;;) {
        const int kind = HandshakeStep(connection, client);
        if (kind == 0) {
            return HANDSHAKE_DONE;
        }
        if (kind == -1) {
            return HANDSHAKE_EXITING;
        }
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            return HANDSHAKE_FAILED;
        }
        int left = budgetMs - static_cast<int>(MonotonicMs() - start);
        int waitMs = left < stepTimeoutMs ? left : stepTimeoutMs;
        if (waitMs <= 0) {
            errno = ETIMEDOUT;
            return HANDSHAKE_TIMEOUT;
        }
        bool ready = kind == SSL_ERROR_WANT_READ ? SocketWaitReadable(socket, waitMs)
                                                 : SocketWaitWritable(socket, waitMs);
        if (!ready) {
            return HANDSHAKE_TIMEOUT;
        }
    }
}

// The subject's common name, cut to kCommonNameLength characters; false when there is none.
static bool ReadCommonName(X509* certificate, char* name, int size) {
    return X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name, size) >= 0;
}

// The reason must have been described already: freeing the connection may empty the error queue.
static CChannel* Fail(SSL* connection, int socket, const char* why, const TFailureTexts& out) {
    SSL_free(connection);
    SocketClose(socket);
    ERR_clear_error();
    *out.errorText = why;
    return nullptr;
}

// Once the gate refuses (the process is exiting, say), the connection is left to the exit as it is: the TLS
// library must not be touched again, not even to free it.
static CChannel* Abandon(SSL* connection, int socket, const TFailureTexts& out) {
    CSslLibraryGate::LeaveToExit(connection);
    SocketClose(socket);
    if (out.reason != nullptr) {
        snprintf(out.reason, static_cast<size_t>(out.reasonSize), "%s", CSslLibraryGate::ClosedBecause());
    }
    *out.errorText = kSslHandshakeFailed;
    return nullptr;
}

// The connection with its socket, ready for the handshake; null on failure, with the socket closed.
static SSL* NewConnection(SSL_CTX* context, int socket, const TSslRole& role, const char* host,
                          const TFailureTexts& out) {
    // Whatever an earlier use of the TLS library left queued on this thread is none of this handshake's.
    ERR_clear_error();
    SSL* connection = context != nullptr ? SSL_new(context) : nullptr;
    if (connection == nullptr) {
        DescribeFailure(nullptr, 0, "no TLS context", out);
        Fail(nullptr, socket, kSslHandshakeFailed, out);
        return nullptr;
    }
    BIO* bio = NewSslSocketBio(socket);
    if (bio == nullptr) {
        DescribeFailure(nullptr, ENOMEM, "", out);
        Fail(connection, socket, kSslHandshakeFailed, out);
        return nullptr;
    }
    SSL_set_bio(connection, bio, bio);
    if (role.m_Client && !ExpectHost(connection, host)) {
        DescribeFailure(nullptr, 0, "the host cannot be checked against a certificate", out);
        Fail(connection, socket, kSslHandshakeFailed, out);
        return nullptr;
    }
    return connection;
}

// The channel over a finished handshake, once the peer's certificate names its common name.
static CChannel* NewChannel(SSL* connection, int socket, const TSslRole& role, const TFailureTexts& out) {
    g_EventMonitor.Report(LOG_INFO, "sslnetwork", role.m_VersionFormat, role.m_Caller,
                          SSL_get_version(connection));

    *out.errorText = nullptr;
    if (SSL_get_verify_mode(connection) == SSL_VERIFY_NONE) {
        return new CSslChannel(connection, nullptr, socket);
    }
    X509* certificate = SSL_get1_peer_certificate(connection);
    if (certificate == nullptr) {
        DescribeFailure(nullptr, 0, "the peer sent no certificate", out);
        return Fail(connection, socket, kNoCertificate, out);
    }
    char name[kCommonNameLength + 1];
    bool named = ReadCommonName(certificate, name, sizeof name);
    X509_free(certificate);
    if (!named) {
        DescribeFailure(nullptr, 0, "the certificate names no common name", out);
        return Fail(connection, socket, kNoCommonName, out);
    }
    return new CSslChannel(connection, name, socket);
}

CChannel* EstablishSslChannel(SSL_CTX* context, int socket, const TSslRole& role, const char* host,
                              int stepTimeoutMs, const char** errorText, char* reason, int reasonSize) {
    const TFailureTexts out = {errorText, reason, reasonSize};
    SSL* connection = nullptr;
    {
        CSslLibraryGate::CPass pass;
        if (!pass) {
            return Abandon(nullptr, socket, out);
        }
        connection = NewConnection(context, socket, role, host, out);
        if (connection == nullptr) {
            return nullptr;
        }
    }

    const EHandshakeResult result = Handshake(connection, socket, role.m_Client, stepTimeoutMs);
    const int error = errno;
    CSslLibraryGate::CPass pass;
    if (!pass || result == HANDSHAKE_EXITING) {
        return Abandon(connection, socket, out);
    }
    switch (result) {
        case HANDSHAKE_DONE:
            return NewChannel(connection, socket, role, out);
        case HANDSHAKE_FAILED:
            DescribeFailure(connection, error, "the peer closed the connection", out);
            return Fail(connection, socket, kSslHandshakeFailed, out);
        default:
            DescribeFailure(nullptr, error, "timed out", out);
            return Fail(connection, socket, role.m_TimeoutText, out);
    }
}

}  // namespace dravo_vbn
