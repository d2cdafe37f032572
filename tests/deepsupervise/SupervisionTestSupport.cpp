/*
 * Supplies the supervision tests with RSA keys, a decryption that does not go through the API
 * under test, and control over the environment variables that name the key files. Keys are
 * generated in memory as PEM text; a test registers them directly through SourcePubKey or has
 * CKeySettings write them to files and point the variables there.
 */
#include "deepsupervise/SupervisionTestSupport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "crypt/Base64.h"
#include "crypt/RsaCipher.h"

namespace ds_test {

namespace {

// Unset both when a CKeySettings is built and when it is destroyed, so neither the surrounding
// environment nor an earlier test supplies a key.
const char* const kVariables[] = {"KESTO_DS_SOURCE_KEY1_FILE", "KESTO_DS_SOURCE_KEY2_FILE",
                                  "KESTO_DS_PRIVATE_KEY_FILE"};

// The pointer leads into the BIO's own memory and the data has no terminator, so it is copied by
// length, before the BIO is freed.
std::string BioText(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return std::string(data, length);
}

TTestKey MakeKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) {
        throw std::runtime_error("key generation failed");
    }
    BIO* publicBio = BIO_new(BIO_s_mem());
    BIO* privateBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(publicBio, key);
    PEM_write_bio_PrivateKey_traditional(privateBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    TTestKey pair{BioText(publicBio), BioText(privateBio)};
    BIO_free(publicBio);
    BIO_free(privateBio);
    EVP_PKEY_free(key);
    return pair;
}

}  // namespace

const TTestKey& FirstKey() {
    static const TTestKey key = MakeKey();
    return key;
}

const TTestKey& SecondKey() {
    static const TTestKey key = MakeKey();
    return key;
}

std::string DecryptBase64Blocks(const std::string& base64, const std::string& privatePem, char padding) {
    std::string cipher;
    int length = dravo_vbn::Base64DecodeText(base64.data(), static_cast<int>(base64.size()), cipher);
    // A 2048-bit key yields blocks of 256 bytes, so any other remainder means a damaged or
    // incomplete text.
    if (length <= 0 || length % 256 != 0) {
        return "<bad>";
    }
    std::string plain;
    for (int offset = 0; offset < length; offset += 256) {
        unsigned char block[256];
        int got =
            dravo_vbn::RsaPrivateDecryptTyped(reinterpret_cast<const unsigned char*>(cipher.data()) + offset,
                                              256, privatePem.c_str(), block, sizeof block, padding);
        if (got < 0) {
            return "<bad>";
        }
        plain.append(reinterpret_cast<const char*>(block), got);
    }
    return plain;
}

dravo_deep_supervise::TDSSourcePubKey SourcePubKey(const std::string& pem, char type) {
    dravo_deep_supervise::TDSSourcePubKey key = {};
    // At most one byte less than the member is copied, which keeps its last byte zero; a longer
    // PEM would be cut.
    memcpy(key.PubKey, pem.data(), std::min(pem.size(), sizeof key.PubKey - 1));
    key.EncryptType = type;
    strcpy(key.AppID, "app");
    return key;
}

CKeySettings::CKeySettings() : m_dir("ds_keys") {
    if (m_dir.Path().empty()) {
        throw std::runtime_error("mkdtemp failed");
    }
    for (const char* variable : kVariables) {
        unsetenv(variable);
    }
}

CKeySettings::~CKeySettings() {
    for (const char* variable : kVariables) {
        unsetenv(variable);
    }
}

void CKeySettings::SetKey(const char* variable, const std::string& pem) {
    if (pem.empty()) {
        unsetenv(variable);
        return;
    }
    std::string path = m_dir.Path() + "/" + variable + ".pem";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the variable names it. Setting the same variable again overwrites the same file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << pem;
    setenv(variable, path.c_str(), 1);
}

}  // namespace ds_test
