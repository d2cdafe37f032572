// The "ssl" link of the network factory chain: keeps the TLS contexts and the certificate settings.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>

#include "network/NetworkFactory.h"
#include "sslnetwork/SslTrustStore.h"
#include "sslnetwork/StaticSslCertificateCallback.h"

namespace dravo_vbn {

class CSslNetworkFactory : public CNetworkFactory {
public:
    // Forward-secret AEAD suites only: no RC4, MD5, anonymous, export or null suites. TLS 1.3 suites are
    // all strong and stay as the TLS library has them.
    static const char kDefaultCipherList[];

    // Initialises the TLS library first. cipherList: the suites a server context admits up to TLS 1.2.
    explicit CSslNetworkFactory(const char* cipherList = kDefaultCipherList);
    ~CSslNetworkFactory() override;

    // Safe on any thread, several at once; the client or server holds a reference to the context it was
    // made with, so neither a registration nor the remaking of a context frees it under a handshake.
    CServerBase* CreateServer(CServiceName* name) override;
    CClientBase* CreateClient(CServiceName* name) override;

    // Loads the certificate settings into a scratch context at once, so a bad file shows here: 0, or -1 (CA
    // file), -2 (certificate), -3 (key, a wrong pass phrase included), -4 (key does not match the
    // certificate). Only when they load do they replace the settings, and the server context, when there is
    // one, takes what was loaded; a failure leaves everything as it was. A client context is never changed
    // under a connect: the next client connect makes a new one with the new settings. Must not run while a
    // TLS accept is under way.
    int RegisterCertificate(bool verifyPeer, const char* certFile, const char* keyFile, const char* caFile,
                            const char* password);

private:
    struct CContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    typedef std::unique_ptr<SSL_CTX, CContextFree> ContextPtr;

    // What the registered files held, read at registration: every context made later takes it in.
    struct TCertificateTexts {
        std::string ca;
        std::string certificate;
        std::string key;
        // Wipes the key.
        ~TCertificateTexts();
    };
    // The TLS library's default trust locations, and what the file holds, taken in for a client context.
    struct TDefaultTrust {
        std::string file;
        std::string directories;
        TrustStorePtr store;
        // Why the file was not read (ReadTlsFile); 0 when it was.
        int error = 0;
    };

    // Under the gate and m_Lock: whether the next client needs a context made with the default trust
    // locations, and which they are.
    bool NeedsDefaultTrust(TDefaultTrust* trust);
    // Everything below that reads or writes the contexts or the certificate settings runs under m_Lock.
    ContextPtr NewContext(bool server);
    // Null when it cannot be made, when the default trust file could not be read for want of a
    // descriptor, or when taking it in was given up; why then says which step failed and why.
    ContextPtr NewClientContext(TDefaultTrust* trust, TConnectFault* why);
    // The registered files into context: RegisterCertificate's result.
    int LoadCertificate(SSL_CTX* context, bool server);
    int LoadFiles(SSL_CTX* context);
    // Called by the TLS library only while LoadFiles reads a key, so on the thread that holds m_Lock.
    static int PasswordCallback(char* buffer, int size, int rwflag, void* factory);

    // Serialises the making, replacing and freeing of the contexts and the certificate settings; held only
    // while a client or server is made and while certificates are registered, never during a handshake, a
    // read or a write, nor while a file is read: every file is read before. Taken only inside the TLS
    // library's gate, which a fork holds: so never held by another thread at a fork.
    std::mutex m_Lock;
    // One context per role, each made at its first use.
    ContextPtr m_ClientContext;
    ContextPtr m_ServerContext;
    std::unique_ptr<CStaticSslCertificateCallback> m_Callback;
    std::unique_ptr<TCertificateTexts> m_Texts;
    std::string m_CipherList;
};

// The one "ssl" factory (made on first use).
CSslNetworkFactory* GetSslNetworkFactory();

// Initialises the TLS library, then makes the "ssl" factory and puts it at the head of the chain; at load,
// right after socket start-up and before every other factory. Idempotent.
void InitSslNetworkFactory();

}  // namespace dravo_vbn
