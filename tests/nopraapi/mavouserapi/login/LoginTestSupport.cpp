/*
 * Makes an RSA key pair on first use and hands out its public half as PEM text, the same text for
 * the rest of the process. The private half is freed at once, so tests can only register the key.
 */
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <stdexcept>

namespace login_test {

const std::string& TestSourcePublicKey() {
    static const std::string pem = [] {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (key == nullptr) {
            throw std::runtime_error("key generation failed");
        }
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        // data points into the BIO's own memory, so the text is copied before BIO_free.
        long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(length));
        BIO_free(bio);
        EVP_PKEY_free(key);
        return text;
    }();
    return pem;
}

}  // namespace login_test
