/*
 * Computes an MD5 digest in one OpenSSL call, under a library pass and with the error queue
 * cleared first.
 */
#include "crypt/Md5Digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

int Md5Digest(const void* data, int length, unsigned char digest[16]) {
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "Md5Digest");
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    // A null data pointer is accepted for length 0, which gives the digest of empty input.
    if (length < 0 || (data == nullptr && length > 0) || digest == nullptr) {
        return -1;
    }
    unsigned int size = 0;
    if (EVP_Digest(data, length, digest, &size, EVP_md5(), nullptr) != 1 || size != 16) {
        return -1;
    }
    return 0;
}

}  // namespace dravo_vbn
