/*
 * Encrypts with an RSA public key or decrypts with a private one, a single block per call. Both
 * entry points follow the same sequence: take a library pass, map the padding character to an
 * OpenSSL mode, parse the PEM key, build a context and check that the caller's buffer holds a full
 * key-size block. OpenSSL handles the padding for '1', '2' and '4', while for '3' the block is
 * padded or unpadded here around a raw RSA operation.
 */
#include "crypt/RsaCipher.h"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

#include "crypt/RsaKey.h"

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

namespace {

const int kPaddingSslV23 = '3';
// PKCS#1 v1.5 type 2 overhead: 00 02, at least 8 padding bytes, 00.
const int kType2Overhead = 11;
const int kMinPaddingBytes = 8;
const int kRollbackMarkerBytes = 8;
// Bytes in the largest modulus OpenSSL accepts; it sizes the stack blocks that hold a raw '3'
// block.
const int kMaxKeySize = OPENSSL_RSA_MAX_MODULUS_BITS / 8;

int OpenSslPadding(int padding) {
    switch (padding) {
        case '1':
            return RSA_PKCS1_PADDING;
        case '2':
            return RSA_PKCS1_OAEP_PADDING;
        case '3':  // built here over no padding, since OpenSSL 3 no longer offers it
        case '4':
            return RSA_NO_PADDING;
        default:
            return -1;
    }
}

EvpPkeyCtxPtr MakeContext(EVP_PKEY* key, bool encrypt, int padding) {
    EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context) {
        return nullptr;
    }
    // Compared with 1 because these calls can also report failure with negative values. The init
    // has to come first, as the padding setting applies to the operation it selects.
    int started = encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get());
    if (started != 1 || EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1) {
        return nullptr;
    }
    return context;
}

// The SSLv23 block is a PKCS#1 v1.5 type 2 block whose last eight padding bytes are 03, the marker an
// SSL 3 capable peer looks for.
bool AddSslV23Padding(const unsigned char* from, int fromLength, unsigned char* block, int blockSize) {
    if (fromLength > blockSize - kType2Overhead) {
        return false;
    }
    // The three bytes left out are the leading 00 02 and the separator. With a 256-byte block and
    // 20 data bytes there are 233 padding bytes, the separator lands at block[235] and the data
    // fills block[236] to block[255]. At the limit of 245 data bytes the padding is 8 bytes, all
    // of them marker.
    int paddingBytes = blockSize - 3 - fromLength;
    block[0] = 0x00;
    block[1] = 0x02;
    unsigned char* padding = block + 2;
    if (RAND_bytes(padding, paddingBytes) != 1) {
        return false;
    }
    // A zero inside the padding would be read as the separator on decryption and shift the start
    // of the data, so zero bytes are redrawn until nonzero.
    for (int i = 0; i < paddingBytes; ++i) {
        while (padding[i] == 0) {
            if (RAND_bytes(&padding[i], 1) != 1) {
                return false;
            }
        }
    }
    memset(padding + paddingBytes - kRollbackMarkerBytes, 0x03, kRollbackMarkerBytes);
    padding[paddingBytes] = 0x00;
    if (fromLength > 0) {
        memcpy(padding + paddingBytes + 1, from, fromLength);
    }
    return true;
}

// Accepts any well-formed type 2 block, with or without the 03 marker: the rollback refusal of the old
// SSLv23 check would refuse every block this module itself encrypts with '3'.
int RemoveSslV23Padding(const unsigned char* block, int blockSize, unsigned char* to) {
    if (blockSize < kType2Overhead || block[0] != 0x00 || block[1] != 0x02) {
        return -1;
    }
    int separator = 2;
    while (separator < blockSize && block[separator] != 0x00) {
        ++separator;
    }
    // Reaching blockSize means no separator was found. In the 256-byte example the separator is at
    // 235, which gives 233 padding bytes and 256 - 235 - 1 = 20 data bytes.
    if (separator == blockSize || separator - 2 < kMinPaddingBytes) {
        return -1;
    }
    int length = blockSize - separator - 1;
    if (length > 0) {
        memcpy(to, block + separator + 1, length);
    }
    return length;
}

}  // namespace

int RsaPrivateDecryptTyped(const unsigned char* from, int fromLength, const char* privateKeyPem,
                           unsigned char* to, int toSize, int padding) {
    // Held until return, so it spans the key parsing and the RSA operation; LoadRsaKey takes a
    // further pass of its own inside it.
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "RsaPrivateDecryptTyped");
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    int mode = OpenSslPadding(padding);
    if (mode < 0 || from == nullptr || fromLength < 0 || to == nullptr) {
        return -1;
    }
    EvpPkeyPtr key = LoadRsaKey(privateKeyPem, false);
    if (!key) {
        return -1;
    }
    int keySize = EVP_PKEY_get_size(key.get());
    EvpPkeyCtxPtr context = MakeContext(key.get(), false, mode);
    // Requiring room for a whole key-size block, even when the plaintext is shorter, also bounds
    // the copy in RemoveSslV23Padding, which is not given toSize.
    if (keySize <= 0 || keySize > toSize || !context) {
        return -1;
    }
    if (padding != kPaddingSslV23) {
        size_t length = toSize;
        if (EVP_PKEY_decrypt(context.get(), to, &length, from, fromLength) != 1) {
            return -1;
        }
        return static_cast<int>(length);
    }
    unsigned char block[kMaxKeySize];
    size_t length = sizeof block;
    int result = -1;
    if (EVP_PKEY_decrypt(context.get(), block, &length, from, fromLength) == 1) {
        result = RemoveSslV23Padding(block, static_cast<int>(length), to);
    }
    // Wipes the padded plaintext on success and failure alike; explicit_bzero is used since a
    // plain memset before return may be optimised away.
    explicit_bzero(block, sizeof block);
    return result;
}

int RsaPublicEncryptTyped(const void* from, int fromLength, const char* publicKeyPem, void* to, int toSize,
                          int padding) {
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "RsaPublicEncryptTyped");
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    int mode = OpenSslPadding(padding);
    if (mode < 0 || from == nullptr || fromLength < 0 || to == nullptr) {
        return -1;
    }
    EvpPkeyPtr key = LoadRsaKey(publicKeyPem, true);
    if (!key) {
        return -1;
    }
    int keySize = EVP_PKEY_get_size(key.get());
    EvpPkeyCtxPtr context = MakeContext(key.get(), true, mode);
    if (keySize <= 0 || keySize > toSize || !context) {
        return -1;
    }
    const unsigned char* input = static_cast<const unsigned char*>(from);
    unsigned char block[kMaxKeySize];
    if (padding == kPaddingSslV23) {
        if (keySize > kMaxKeySize || !AddSslV23Padding(input, fromLength, block, keySize)) {
            return -1;
        }
        // From here the raw operation sees one full key-size block, which RSA without padding
        // requires. With '4' the caller has to supply that length itself.
        input = block;
        fromLength = keySize;
    }
    size_t length = toSize;
    int result = -1;
    if (EVP_PKEY_encrypt(context.get(), static_cast<unsigned char*>(to), &length, input, fromLength) == 1) {
        result = static_cast<int>(length);
    }
    explicit_bzero(block, sizeof block);
    return result;
}

}  // namespace dravo_vbn
