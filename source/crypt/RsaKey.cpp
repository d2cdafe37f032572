/*
 * Turns PEM text into RSA key handles and generates new key pairs as PEM text, using the OpenSSL 3
 * decoder and encoder interfaces. Loading picks the key part and the expected structure from the
 * publicKey flag and the begin marker, then leaves the parsing to one shared decoder routine.
 * Generation sets the parameters, makes the key and encodes it twice, private part first. Both
 * public functions hold a library pass throughout and clear the thread's OpenSSL error queue
 * before working.
 */
#include "crypt/RsaKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include <cstring>
#include <new>

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

namespace {

// A key file that turns out to be encrypted must fail, not make the host process wait on a terminal.
int RefusePassPhrase(char*, int, int, void*) {
    return 0;
}

EvpPkeyPtr DecodePem(const char* pemText, int selection, const char* structure) {
    EVP_PKEY* key = nullptr;
    DecoderCtxPtr decoder(
        OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", structure, "RSA", selection, nullptr, nullptr));
    // A context can be created even when no decoder matches the request, so the count is tested as
    // well as the pointer.
    if (!decoder || OSSL_DECODER_CTX_get_num_decoders(decoder.get()) == 0 ||
        OSSL_DECODER_CTX_set_pem_password_cb(decoder.get(), RefusePassPhrase, nullptr) != 1) {
        return nullptr;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(pemText);
    size_t length = strlen(pemText);
    if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
        EVP_PKEY_free(key);
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

// With "type-specific", RSA keys are written in their PKCS#1 form, and selection decides between
// the private and the public text.
bool EncodePem(EVP_PKEY* key, int selection, std::string& pem) {
    EncoderCtxPtr encoder(OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", "type-specific", nullptr));
    unsigned char* data = nullptr;
    size_t length = 0;
    if (!encoder || OSSL_ENCODER_CTX_get_num_encoders(encoder.get()) == 0 ||
        OSSL_ENCODER_to_data(encoder.get(), &data, &length) != 1) {
        return false;
    }
    // The encoder allocated data, so an exception from the string must not leave before it is
    // freed; running out of memory becomes an ordinary false.
    try {
        pem.assign(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
        OPENSSL_free(data);
        return false;
    }
    OPENSSL_free(data);
    return true;
}

}  // namespace

EvpPkeyPtr LoadRsaKey(const char* pemText, bool publicKey) {
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "LoadRsaKey");
    if (!pass) {
        return nullptr;
    }
    ERR_clear_error();
    if (pemText == nullptr) {
        return nullptr;
    }
    // With a null structure the decoder accepts either private key form, so no marker has to be
    // examined.
    if (!publicKey) {
        return DecodePem(pemText, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr);
    }
    if (strstr(pemText, "-----BEGIN PUBLIC KEY-----") != nullptr) {
        return DecodePem(pemText, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "SubjectPublicKeyInfo");
    }
    if (strstr(pemText, "-----BEGIN RSA PUBLIC KEY-----") != nullptr) {
        return DecodePem(pemText, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, "type-specific");
    }
    return nullptr;
}

int GenerateRsaKeyPair(std::string& publicPem, std::string& privatePem) {
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "GenerateRsaKeyPair");
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    unsigned int bits = 2048;
    unsigned int exponent = 3;
    // These entries point at bits and exponent instead of copying them, so both variables must
    // stay alive until the parameters are set.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
                           OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_E, &exponent),
                           OSSL_PARAM_construct_end()};
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_params(context.get(), params) != 1 ||
        EVP_PKEY_generate(context.get(), &generated) != 1) {
        return -1;
    }
    EvpPkeyPtr key(generated);
    // The private text is assigned first, so privatePem may already be changed when -1 is
    // returned; callers must go by the result.
    if (!EncodePem(key.get(), OSSL_KEYMGMT_SELECT_KEYPAIR, privatePem) ||
        !EncodePem(key.get(), OSSL_KEYMGMT_SELECT_PUBLIC_KEY, publicPem)) {
        return -1;
    }
    return 0;
}

}  // namespace dravo_vbn
