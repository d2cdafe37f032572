/*
 * Holds its own copy of each certificate setting, so the pointers passed in need not outlive the
 * object, and overwrites the pass phrase in memory at the end.
 */
#include "sslnetwork/StaticSslCertificateCallback.h"

#include <openssl/crypto.h>

namespace dravo_vbn {

static const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

CStaticSslCertificateCallback::CStaticSslCertificateCallback(bool verifyPeer, const char* certFile,
                                                             const char* keyFile, const char* caFile,
                                                             const char* password)
    : m_VerifyPeer(verifyPeer),
      m_CertFile(OrEmpty(certFile)),
      m_KeyFile(OrEmpty(keyFile)),
      m_CAFile(OrEmpty(caFile)),
      m_Password(OrEmpty(password)) {}

CStaticSslCertificateCallback::~CStaticSslCertificateCallback() {
    if (!m_Password.empty()) {
        // A plain memset before the string is freed could be optimised away.
        OPENSSL_cleanse(&m_Password[0], m_Password.size());
    }
}

}  // namespace dravo_vbn
