#include "sslnetwork/SslNetworkFactory.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdlib.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "platform/DescriptorGate.h"
#include "platform/NeverDestroyed.h"
#include "sslnetwork/SslChannel.h"
#include "sslnetwork/SslClient.h"
#include "sslnetwork/SslLibraryGate.h"
#include "sslnetwork/SslServer.h"
#include "sslnetwork/SslTrustStore.h"

namespace dravo_vbn {

const char CSslNetworkFactory::kDefaultCipherList[] =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL";

CSslNetworkFactory::CSslNetworkFactory(const char* cipherList)
    : CNetworkFactory("ssl"), m_CipherList(cipherList) {
    // The library seeds its random generator from the operating system by itself. Its own clean-up at exit
    // would free what threads of API objects still running then use.
    // That counts only where the library is the first to initialise it; where the application was, the
    // gate's exit handler, registered only now and so run before that clean-up, keeps the library's
    // threads out of the TLS library from then on.
    if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) {
        g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "OPENSSL_init_ssl error\n");
    }
    CSslLibraryGate::Instance();
}

CSslNetworkFactory::~CSslNetworkFactory() {}

CSslNetworkFactory::ContextPtr CSslNetworkFactory::NewContext(bool server) {
    ContextPtr context(SSL_CTX_new(server ? TLS_server_method() : TLS_client_method()));
    if (context == nullptr) {
        return nullptr;
    }
    // The highest version both ends support, never SSL 3.0 or older.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_VERSION);
    // Writes behave like a socket's: a short count when the socket fills, retried by the caller from where
    // it stopped, with the rest of its data possibly at another address.
    SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Sized when the handshake starts; channels read ahead into it once the handshake is done.
    SSL_CTX_set_default_read_buffer_len(context.get(), CSslChannel::kReadBufferSize);
    SSL_CTX_set_default_passwd_cb(context.get(), PasswordCallback);
    SSL_CTX_set_default_passwd_cb_userdata(context.get(), this);
    return context;
}

// The TLS library fills a certificate's cached extensions at its first use, and two handshakes doing it at
// once on one shared certificate race. The trust store fills those of the certificates it holds; the
// context's own has them filled here, while the context is made under the factory's lock and before any
// handshake shares it.
static void CacheExtensions(SSL_CTX* context) {
    if (X509* own = SSL_CTX_get0_certificate(context)) {
        X509_check_purpose(own, -1, 0);
    }
}

CSslNetworkFactory::TCertificateTexts::~TCertificateTexts() {
    explicit_bzero(&key[0], key.size());
}

// The TLS library's default trust locations: the default file (SSL_CERT_FILE, or the library's own)
// together with the default hashed directories (SSL_CERT_DIR, or the library's own).
bool CSslNetworkFactory::NeedsDefaultTrust(TDefaultTrust* trust) {
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_ClientContext != nullptr || m_Callback != nullptr) {
        return false;
    }
    const char* file = secure_getenv(X509_get_default_cert_file_env());
    trust->file = file != nullptr ? file : X509_get_default_cert_file();
    const char* directories = secure_getenv(X509_get_default_cert_dir_env());
    trust->directories = directories != nullptr ? directories : X509_get_default_cert_dir();
    return true;
}

// The default trust file as taken in before, and the hashed directories. A file not there is the usual
// case, and no fault. The error of a file that could not be opened for want of a descriptor, else 0.
static int LoadDefaultTrust(SSL_CTX* context, TrustStorePtr* store, int readError,
                            const std::string& directories) {
    if (*store != nullptr) {
        SSL_CTX_set_cert_store(context, store->release());
    }
    AddTrustDirectories(SSL_CTX_get_cert_store(context), directories.c_str());
    ERR_clear_error();
    return readError == EMFILE || readError == ENFILE ? readError : 0;
}

// The step of LoadCertificate that gave result (-1 to -4).
static const char* LoadStep(int result) {
    static const char* const steps[] = {"SSL_CTX_load_verify_locations", "SSL_CTX_use_certificate_file",
                                        "SSL_CTX_use_PrivateKey_file", "SSL_CTX_check_private_key"};
    return steps[-result - 1];
}

CSslNetworkFactory::ContextPtr CSslNetworkFactory::NewClientContext(TDefaultTrust* trust,
                                                                    TConnectFault* why) {
    ContextPtr context = NewContext(false);
    if (context == nullptr) {
        const char* text = ERR_reason_error_string(ERR_peek_error());
        why->call = "SSL_CTX_new";
        snprintf(why->reason, sizeof why->reason, "%s", text != nullptr ? text : strerror(ENOMEM));
        ERR_clear_error();
        return nullptr;
    }
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    int shortage = 0;
    if (m_Callback == nullptr && trust->error == 0 && trust->store == nullptr) {
        // Taking the file in was given up: kept, the context would trust nothing from now on.
        why->call = "SSL_CTX_load_verify_file";
        snprintf(why->reason, sizeof why->reason, "given up: the thread is to stop");
        return nullptr;
    }
    if (m_Callback == nullptr) {
        // No registration came since the trust was read: a registration only ever adds one.
        shortage = LoadDefaultTrust(context.get(), &trust->store, trust->error, trust->directories);
        why->call = "SSL_CTX_load_verify_file";
    } else {
        const int result = LoadCertificate(context.get(), false);
        why->call = result != 0 ? LoadStep(result) : nullptr;
    }
    if (shortage != 0) {
        // A busy process may have had no descriptor free to open the file: kept, the context would fail
        // every handshake from now on. This connect fails; the next one reads it again.
        char reason[sizeof why->reason];
        snprintf(why->reason, sizeof why->reason, "%s", strerror_r(shortage, reason, sizeof reason));
        return nullptr;
    }
    return context;
}

CClientBase* CSslNetworkFactory::CreateClient(CServiceName* name) {
    if (!Serves(name)) {
        return CNetworkFactory::CreateClient(name);
    }
    // Read before the gate is passed for the context, so that a fork or an exit never waits for it, and
    // taken in piece by piece.
    TDefaultTrust trust;
    if (NeedsDefaultTrust(&trust)) {
        std::string text;
        trust.error = ReadTlsFile("trust file", trust.file.c_str(), &text);
        if (trust.error == 0) {
            trust.store = NewTrustStore(text);
        }
    }
    TConnectFault noContext;
    // Passed before the lock is taken, so a fork that holds the gate finds the lock free.
    CSslLibraryGate::CPass pass;
    if (!pass) {
        noContext.call = "SSL_CTX_new";
        snprintf(noContext.reason, sizeof noContext.reason, "%s", CSslLibraryGate::ClosedBecause());
        return new CSslClient(noContext);
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_ClientContext == nullptr) {
        m_ClientContext = NewClientContext(&trust, &noContext);
    }
    if (m_ClientContext == nullptr) {
        return new CSslClient(noContext);
    }
    return new CSslClient(m_ClientContext.get());
}

CServerBase* CSslNetworkFactory::CreateServer(CServiceName* name) {
    if (!Serves(name)) {
        return CNetworkFactory::CreateServer(name);
    }
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return new CSslServer(name, nullptr);
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_ServerContext == nullptr) {
        m_ServerContext = NewContext(true);
        if (m_ServerContext != nullptr) {
            LoadCertificate(m_ServerContext.get(), true);
            // A server must not fall back to suites nobody chose.
            if (SSL_CTX_set_cipher_list(m_ServerContext.get(), m_CipherList.c_str()) != 1) {
                g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "SSL_CTX_set_cipher_list [%s] error\n",
                                      m_CipherList.c_str());
                m_ServerContext.reset();
                ERR_clear_error();
            }
        }
    }
    return new CSslServer(name, m_ServerContext.get());
}

// The server context takes, in place, what a registration loaded into scratch (a server context as well),
// its trust store included: the servers made earlier hold this very context. The certificate and key were
// just accepted by a context of the same kind, so only a shortage of memory could refuse them here.
static void AdoptCertificate(SSL_CTX* server, SSL_CTX* scratch) {
    SSL_CTX_set_verify(server, SSL_CTX_get_verify_mode(scratch), nullptr);
    SSL_CTX_set1_cert_store(server, SSL_CTX_get_cert_store(scratch));
    SSL_CTX_use_certificate(server, SSL_CTX_get0_certificate(scratch));
    SSL_CTX_use_PrivateKey(server, SSL_CTX_get0_privatekey(scratch));
    ERR_clear_error();
}

int CSslNetworkFactory::RegisterCertificate(bool verifyPeer, const char* certFile, const char* keyFile,
                                            const char* caFile, const char* password) {
    // Read before the gate is passed, so that a fork or an exit never waits for them; what does not read
    // is empty, and its step fails below.
    std::unique_ptr<TCertificateTexts> texts(new TCertificateTexts);
    ReadTlsFile("trust file", caFile != nullptr ? caFile : "", &texts->ca);
    ReadTlsFile("certificate file", certFile != nullptr ? certFile : "", &texts->certificate);
    ReadTlsFile("key file", keyFile != nullptr ? keyFile : "", &texts->key);
    CSslLibraryGate::CPass pass;
    if (!pass) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // The new settings are in place while they load, for the pass-phrase callback, and go again when they
    // do not.
    std::unique_ptr<CStaticSslCertificateCallback> settings(
        new CStaticSslCertificateCallback(verifyPeer, certFile, keyFile, caFile, password));
    m_Callback.swap(settings);
    m_Texts.swap(texts);
    const bool server = m_ServerContext != nullptr;
    ContextPtr scratch = NewContext(server);
    const int result = scratch != nullptr ? LoadCertificate(scratch.get(), server) : -1;
    if (result != 0) {
        m_Callback.swap(settings);
        m_Texts.swap(texts);
        return result;
    }
    // Connects under way on other threads keep the context they hold.
    m_ClientContext.reset();
    if (server) {
        AdoptCertificate(m_ServerContext.get(), scratch.get());
    }
    return 0;
}

int CSslNetworkFactory::LoadCertificate(SSL_CTX* context, bool server) {
    if (m_Callback == nullptr) {
        return 0;
    }
    // A client always verifies its server; a server verifies clients only when asked to, and then insists
    // on a certificate.
    if (server) {
        SSL_CTX_set_verify(
            context,
            m_Callback->IsVerifyPeer() ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_NONE,
            nullptr);
    }
    // What an earlier use of the TLS library left queued on this thread is none of this load's.
    ERR_clear_error();
    const int result = LoadFiles(context);
    CacheExtensions(context);
    ERR_clear_error();
    return result;
}

static bool IsKeyMismatch(unsigned long error) {
    return ERR_GET_LIB(error) == ERR_LIB_X509 && (ERR_GET_REASON(error) == X509_R_KEY_VALUES_MISMATCH ||
                                                  ERR_GET_REASON(error) == X509_R_KEY_TYPE_MISMATCH);
}

// What read gives of the PEM text, the context's pass-phrase callback at hand; null when the text holds
// none.
template <class T, class TRead>
static T* ReadPem(SSL_CTX* context, const std::string& text, TRead read) {
    BIO* memory = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    T* item = memory != nullptr ? read(memory, nullptr, SSL_CTX_get_default_passwd_cb(context),
                                       SSL_CTX_get_default_passwd_cb_userdata(context))
                                : nullptr;
    BIO_free(memory);
    return item;
}

// The certificate's PEM text into context, as SSL_CTX_use_certificate_file reads a file: its first one.
static bool UseCertificate(SSL_CTX* context, const std::string& text) {
    X509* certificate = ReadPem<X509>(context, text, PEM_read_bio_X509);
    const bool used = certificate != nullptr && SSL_CTX_use_certificate(context, certificate) == 1;
    X509_free(certificate);
    return used;
}

static bool UsePrivateKey(SSL_CTX* context, const std::string& text) {
    EVP_PKEY* key = ReadPem<EVP_PKEY>(context, text, PEM_read_bio_PrivateKey);
    const bool used = key != nullptr && SSL_CTX_use_PrivateKey(context, key) == 1;
    EVP_PKEY_free(key);
    return used;
}

// Only into a context just made, whose trust store is empty: the registered CA file is all it trusts.
int CSslNetworkFactory::LoadFiles(SSL_CTX* context) {
    if (!AddTrustText(SSL_CTX_get_cert_store(context), m_Texts->ca)) {
        g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "SSL_CTX_load_verify_locations [%s] error\n",
                              m_Callback->GetCAFile());
        return -1;
    }
    if (!UseCertificate(context, m_Texts->certificate)) {
        g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "SSL_CTX_use_certificate_file [%s] error\n",
                              m_Callback->GetCertFile());
        return -2;
    }
    // The TLS library already compares the key with the certificate while it takes the key; a mismatch
    // found there is still the mismatch, not an unreadable key file.
    if (!UsePrivateKey(context, m_Texts->key) && !IsKeyMismatch(ERR_peek_last_error())) {
        g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "SSL_CTX_use_PrivateKey_file [%s] error\n",
                              m_Callback->GetKeyFile());
        return -3;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "SSL_CTX_check_private_key error\n");
        return -4;
    }
    return 0;
}

int CSslNetworkFactory::PasswordCallback(char* buffer, int size, int, void* factory) {
    if (size <= 0) {
        return 0;
    }
    CSslNetworkFactory* self = static_cast<CSslNetworkFactory*>(factory);
    const char* password = self->m_Callback != nullptr ? self->m_Callback->GetPassword() : "";
    strncpy(buffer, password, static_cast<size_t>(size));
    buffer[size - 1] = '\0';
    return static_cast<int>(strlen(buffer));
}

// Never destroyed, nor is the TLS library torn down at exit: threads of API objects still running while
// the process exits may be making a client just then.
static CSslNetworkFactory& TheFactory() {
    static CNeverDestroyed<CSslNetworkFactory> factory;
    return factory.Get();
}

CSslNetworkFactory* GetSslNetworkFactory() {
    return &TheFactory();
}

void InitSslNetworkFactory() {
    static bool registered = false;
    if (!registered) {
        TheFactory().Register();
        registered = true;
    }
}

}  // namespace dravo_vbn
