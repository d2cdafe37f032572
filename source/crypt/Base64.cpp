/*
 * Converts between bytes and base64 text through OpenSSL's EVP coder. Both functions take a
 * library pass before they touch OpenSSL, clear the thread's error queue, check their arguments
 * and size the output string before writing into it.
 */
#include "crypt/Base64.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <new>

#include "crypt/OpenSslHandles.h"

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

bool Base64EncodeText(const void* data, int length, std::string& text) {
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "Base64EncodeText");
    if (!pass) {
        return false;
    }
    ERR_clear_error();
    // The upper limit keeps the size computed below within an int: the largest accepted length,
    // 1610612730, needs 2147483641 bytes.
    if (length < 0 || (data == nullptr && length > 0) || length > (INT_MAX / 4) * 3 - 3) {
        return false;
    }
    try {
        // EVP_EncodeBlock writes one line of 4 characters per 3 bytes and a terminator.
        text.assign((length + 2) / 3 * 4 + 1, '\0');
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]),
                                      static_cast<const unsigned char*>(data), length);
        // Drops the terminator EVP_EncodeBlock wrote. For 10 bytes the string is sized to 17 and
        // cut to 16.
        text.resize(written);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

int Base64DecodeText(const char* text, int length, std::string& buffer) {
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "Base64DecodeText");
    if (!pass) {
        return -1;
    }
    ERR_clear_error();
    if (length < 0 || (text == nullptr && length > 0)) {
        return -1;
    }
    try {
        buffer.assign(length, '\0');
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (length == 0) {
        return 0;
    }
    EvpEncodeCtxPtr context(EVP_ENCODE_CTX_new());
    if (!context) {
        return -1;
    }
    // Four characters give at most three bytes, so length bytes always hold the result.
    unsigned char* out = reinterpret_cast<unsigned char*>(&buffer[0]);
    int decoded = 0;
    int tail = 0;
    EVP_DecodeInit(context.get());
    if (EVP_DecodeUpdate(context.get(), out, &decoded, reinterpret_cast<const unsigned char*>(text), length) <
            0 ||
        EVP_DecodeFinal(context.get(), out + decoded, &tail) != 1) {
        // Bytes decoded before the error are wiped, so bad text gives the same zeros and count 0
        // as text that holds nothing.
        buffer.assign(length, '\0');
        return 0;
    }
    return decoded + tail;
}

}  // namespace dravo_vbn
