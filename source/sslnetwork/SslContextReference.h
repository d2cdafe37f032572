// A counted reference to a TLS context, so that a context the factory replaces or frees lives on for the
// clients and servers made with it.
#pragma once

#include <openssl/ssl.h>

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

class CSslContextReference {
public:
    // Null stays null: every handshake on it then fails. Made only while the maker has passed the TLS
    // library's gate.
    explicit CSslContextReference(SSL_CTX* context) : m_Context(context) {
        if (m_Context != nullptr) {
            SSL_CTX_up_ref(m_Context);
        }
    }
    // The last reference goes wherever its client or server is destroyed, perhaps under a caller's lock.
    ~CSslContextReference() {
        CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
        if (pass) {
            SSL_CTX_free(m_Context);
        } else {
            CSslLibraryGate::LeaveToExit(m_Context);
        }
    }
    CSslContextReference(const CSslContextReference&) = delete;
    CSslContextReference& operator=(const CSslContextReference&) = delete;

    SSL_CTX* Get() const { return m_Context; }

private:
    SSL_CTX* m_Context;
};

}  // namespace dravo_vbn
