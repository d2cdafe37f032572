/*
 * Builds a small PKI with OpenSSL and lays it out as PEM files for TLS tests. The constructor
 * makes two self-signed CAs, then signs a table of leaf certificates with one or the other, turns
 * each certificate and key into PEM text in memory and writes that into the scratch directory. The
 * OpenSSL objects live only while the constructor runs; afterwards the files are all that is left.
 * Failures that are checked throw, so a test stops there instead of running on incomplete files.
 * HashedName stands apart and works on any PEM certificate file.
 */
#include "sslnetwork/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace dravo_vbn {
namespace test {

const char CTestPki::kPassPhrase[] = "open sesame";

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(what);
    }
}

// Elliptic-curve keys: generated in microseconds, even under the sanitizers.
EVP_PKEY* NewKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

// Parses value in OpenSSL's configuration syntax, such as "critical,CA:TRUE". X509_add_ext stores
// a copy, so the parsed extension is freed here.
void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    Check(extension != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// Signed by issuer (issuerKey), or self-signed when issuer is null. san: subjectAltName text, or null.
X509* NewCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, bool ca,
                     const char* san) {
    // Counts on across calls, so certificates under the same issuer name differ in serial number.
    static long serial = 1;
    X509* certificate = X509_new();
    // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
    // Valid from an hour ago until a day from now, in seconds relative to the current time.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                               -1, -1, 0);
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The "hash" and "keyid" values below are worked out from these certificates, so the public
    // key has to be set already.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : certificate, certificate, nullptr, nullptr, 0);
    AddExtension(certificate, &context, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    // Key identifiers, as real CAs' certificates carry them: the TLS library then compares them while it
    // builds a chain, which reads the cached extensions of the trusted certificate.
    AddExtension(certificate, &context, NID_subject_key_identifier, "hash");
    // Added after the subject key identifier: a self-signed certificate is its own issuer here,
    // and its identifier is copied from the extension just added.
    AddExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        AddExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    if (san != nullptr) {
        AddExtension(certificate, &context, NID_subject_alt_name, san);
    }
    // Signed last, because the signature covers the names, dates and extensions set above.
    // X509_sign returns the signature's length, or 0 on failure.
    Check(X509_sign(certificate, issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

std::string CertificatePem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own buffer, so the text is copied before the BIO is freed.
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

std::string KeyPem(EVP_PKEY* key, const char* passPhrase = nullptr) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (passPhrase != nullptr) {
        // With no key string and no callback, OpenSSL takes the last argument as a null-terminated
        // pass phrase.
        PEM_write_bio_PrivateKey(bio, key, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                 const_cast<char*>(passPhrase));
    } else {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(length));
    BIO_free(bio);
    return text;
}

}  // namespace

CTestPki::CTestPki() : m_Directory("kesto-ssl") {
    Check(!m_Directory.Path().empty(), "mkdtemp");

    EVP_PKEY* caKey = NewKey();
    X509* ca = NewCertificate(caKey, "kesto test CA", nullptr, nullptr, true, nullptr);
    // Same subject name as the first CA but another key: a certificate it signs names an issuer
    // that seems known, yet its authority key identifier does not match ca.pem. This CA is never
    // written to a file.
    EVP_PKEY* otherCaKey = NewKey();
    X509* otherCa = NewCertificate(otherCaKey, "kesto test CA", nullptr, nullptr, true, nullptr);
    Write("ca.pem", CertificatePem(ca));

    struct Leaf {
        const char* name;
        const char* commonName;
        bool byOtherCa;
        const char* san;
    } leaves[] = {
        {"server", "kesto-server", false, "IP:127.0.0.1,IP:::1"},
        {"client", "kesto-client", false, nullptr},
        {"elsewhere", "kesto-elsewhere", false, "DNS:elsewhere.example,IP:10.9.8.7"},
        {"rogue", "kesto-server", true, "IP:127.0.0.1,IP:::1"},
    };
    for (const Leaf& leaf : leaves) {
        EVP_PKEY* key = NewKey();
        X509* certificate = NewCertificate(key, leaf.commonName, leaf.byOtherCa ? otherCa : ca,
                                           leaf.byOtherCa ? otherCaKey : caKey, false, leaf.san);
        Write((std::string(leaf.name) + ".pem").c_str(), CertificatePem(certificate));
        Write((std::string(leaf.name) + ".key").c_str(), KeyPem(key));
        if (std::string(leaf.name) == "server") {
            Write("locked.key", KeyPem(key, kPassPhrase));
        }
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    Write("garbage.pem", "this is not a certificate\n");

    X509_free(otherCa);
    EVP_PKEY_free(otherCaKey);
    X509_free(ca);
    EVP_PKEY_free(caKey);
}

void CTestPki::Write(const char* file, const std::string& text) {
    std::string path = Path(file);
    FILE* out = fopen(path.c_str(), "w");
    Check(out != nullptr, "fopen");
    Check(fwrite(text.data(), 1, text.size(), out) == text.size(), "fwrite");
    fclose(out);
}

// Gives an empty string when the file cannot be opened or holds no certificate.
std::string HashedName(const std::string& pemFile) {
    FILE* file = fopen(pemFile.c_str(), "r");
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        fclose(file);
    }
    char name[16] = "";
    if (certificate != nullptr) {
        // Eight hex digits of the subject's hash, then ".0" for the first entry with that hash:
        // 0x1a2b3c gives "001a2b3c.0". A further certificate with the same hash would take ".1".
        snprintf(name, sizeof name, "%08lx.0",
                 X509_NAME_hash_ex(X509_get_subject_name(certificate), nullptr, nullptr, nullptr));
        X509_free(certificate);
    }
    return name;
}

}  // namespace test
}  // namespace dravo_vbn
