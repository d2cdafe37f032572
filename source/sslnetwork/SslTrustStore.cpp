#include "sslnetwork/SslTrustStore.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "event/EventMonitor.h"
#include "platform/BoundedRead.h"
#include "platform/ThreadStop.h"
#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

// What was said already, one node per file and cause: never freed, and pushed without a lock, which a
// fork could leave held.
struct TTold {
    std::string what;
    const TTold* next;
};
static std::atomic<const TTold*> g_pTold(nullptr);

// Whether what has not been said before; from now on it has.
static bool FirstTime(const std::string& what) {
    const TTold* seen = g_pTold.load();
    for (const TTold* told = seen; told != nullptr; told = told->next) {
        if (told->what == what) {
            return false;
        }
    }
    TTold* mine = new TTold{what, seen};
    while (!g_pTold.compare_exchange_weak(mine->next, mine)) {
        // Only what others pushed since is new to look at.
        for (const TTold* told = mine->next; told != seen; told = told->next) {
            if (told->what == what) {
                delete mine;
                return false;
            }
        }
        seen = mine->next;
    }
    return true;
}

int ReadTlsFile(const char* kind, const char* path, std::string* text) {
    int error = ReadSmallFile(path, kTlsFileLimit, text);
    error = error == 0 && text->size() > kTlsFileLimit ? EFBIG : error;
    const char* why = error == kNotRegularFile ? "not a regular file"
                      : error == EFBIG         ? "larger than 16 MiB, the most the library reads"
                                               : nullptr;
    if (why != nullptr && FirstTime(std::string(why) + ":" + path)) {
        PrintAndReport(LOG_WARNING, "vbn_frame", "Warning: ", "%s [%s] refused: %s", kind, path, why);
    }
    if (error != 0) {
        text->clear();
    }
    return error;
}

// Adds every certificate and revocation list of the PEM text to store: the number it took. A certificate
// has its cached extensions filled before the store holds it, since the TLS library fills them at first use
// unguarded, and two handshakes meeting it at once would race there.
static int AddPem(X509_STORE* store, const char* text, size_t length) {
    if (length == 0) {
        return 0;
    }
    BIO* memory = BIO_new_mem_buf(text, static_cast<int>(length));
    STACK_OF(X509_INFO)* items =
        memory != nullptr ? PEM_X509_INFO_read_bio(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);
    int count = 0;
    for (int i = 0; i < sk_X509_INFO_num(items); i++) {
        X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr) {
            X509_check_purpose(item->x509, -1, 0);
            count += X509_STORE_add_cert(store, item->x509);
        }
        if (item->crl != nullptr) {
            count += X509_STORE_add_crl(store, item->crl);
        }
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return count;
}

bool AddTrustText(X509_STORE* store, const std::string& text) {
    return AddPem(store, text.data(), text.size()) > 0;
}

void CTrustStoreFree::operator()(X509_STORE* store) const {
    CSslLibraryGate::CPass pass;
    if (pass) {
        X509_STORE_free(store);
    } else {
        CSslLibraryGate::LeaveToExit(store);
    }
}

// A piece of a bundle taken in at once: a few dozen certificates.
static const size_t kTrustPiece = 64 << 10;

// Where the piece of text that starts at start ends: after the line of the first end marker at least
// kTrustPiece on, or at the end of the text.
static size_t PieceEnd(const std::string& text, size_t start) {
    const size_t marker =
        text.size() - start > kTrustPiece ? text.find("-----END", start + kTrustPiece) : std::string::npos;
    const size_t line = marker != std::string::npos ? text.find('\n', marker) : std::string::npos;
    return line != std::string::npos ? line + 1 : text.size();
}

TrustStorePtr NewTrustStore(const std::string& text) {
    TrustStorePtr store;
    for (size_t start = 0; start < text.size() || store == nullptr;) {
        CSslLibraryGate::CPass pass;
        if (!pass || IsThreadStopRequested()) {
            return nullptr;
        }
        if (store == nullptr) {
            store.reset(X509_STORE_new());
            if (store == nullptr) {
                return nullptr;
            }
            continue;
        }
        const size_t end = PieceEnd(text, start);
        AddPem(store.get(), text.data() + start, end - start);
        start = end;
    }
    return store;
}

// The directories one look-up searches, in order.
typedef std::vector<std::string> DirectoryList;

// Called by the TLS library while a handshake verifies, for a certificate of name's subject that its store
// does not hold yet; several handshakes may call it at once.
static int LookUpSubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                         X509_OBJECT* found) {
    if (type != X509_LU_X509) {
        return 0;
    }
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    const DirectoryList* directories = static_cast<const DirectoryList*>(X509_LOOKUP_get_method_data(lookup));
    int hashed = 0;
    const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &hashed);
    if (!hashed) {
        return 0;
    }
    // A name not there ends the search in its directory; what a file there holds, or fails to, is no
    // error of the handshake's.
    ERR_set_mark();
    for (const std::string& directory : *directories) {
        for (int suffix = 0;; suffix++) {
            char file[32];
            snprintf(file, sizeof file, "/%08lx.%d", hash, suffix);
            const std::string path = directory + file;
            std::string text;
            {
                CSslLibraryGate::COutside outside;
                struct stat entry;
                if (lstat(path.c_str(), &entry) != 0) {
                    break;
                }
                ReadTlsFile("trust file", path.c_str(), &text);
            }
            AddPem(store, text.data(), text.size());
        }
    }
    ERR_pop_to_mark();
    // The store's own copy, which may be one it held before: the caller takes its own reference to it.
    X509_STORE_lock(store);
    X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* certificate = held != nullptr ? X509_OBJECT_get0_X509(held) : nullptr;
    const bool set = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
    X509_STORE_unlock(store);
    if (set) {
        X509_free(certificate);
    }
    return set ? 1 : 0;
}

static void FreeDirectories(X509_LOOKUP* lookup) {
    delete static_cast<DirectoryList*>(X509_LOOKUP_get_method_data(lookup));
}

// Made at first use, null when it cannot be; never freed: a store that uses it may outlive any owner.
static X509_LOOKUP_METHOD* HashedDirectories() {
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made =
            X509_LOOKUP_meth_new("hashed directories read through close-on-exec descriptors");
        if (made != nullptr) {
            X509_LOOKUP_meth_set_get_by_subject(made, LookUpSubject);
            X509_LOOKUP_meth_set_free(made, FreeDirectories);
        }
        return made;
    }();
    return method;
}

void AddTrustDirectories(X509_STORE* store, const char* directories) {
    X509_LOOKUP* lookup =
        HashedDirectories() != nullptr ? X509_STORE_add_lookup(store, HashedDirectories()) : nullptr;
    if (lookup == nullptr) {
        return;
    }
    DirectoryList* list = static_cast<DirectoryList*>(X509_LOOKUP_get_method_data(lookup));
    if (list == nullptr) {
        list = new DirectoryList;
        X509_LOOKUP_set_method_data(lookup, list);
    }
    const std::string all = directories;
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(':', start);
        end = end == std::string::npos ? all.size() : end;
        if (end > start) {
            list->push_back(all.substr(start, end - start));
        }
        start = end + 1;
    }
}

}  // namespace dravo_vbn
