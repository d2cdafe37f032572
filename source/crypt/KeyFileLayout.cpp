/*
 * Shuffles the first 256 bytes of a PEM text into four slots with filler and puts them back. Both
 * functions walk the same slot table, one reading where the other writes, so a change to the order
 * or the sizes makes existing key files unreadable.
 */
#include "crypt/KeyFileLayout.h"

#include <openssl/rand.h>

#include <cstring>
#include <new>

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

namespace {

// Stored slot i holds PEM block kBlockOrder[i].
const int kBlockOrder[kKeyFileBlockCount] = {2, 0, 3, 1};
// 72 bytes: a block and the filler behind it.
const int kSlotSize = kKeyFileBlockSize + kKeyFileFillerSize;

}  // namespace

bool ArrangeKeyFile(const char* pem, int pemLength, std::string& arranged) {
    const int shuffled = kKeyFileBlockCount * kKeyFileBlockSize;
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "ArrangeKeyFile");
    if (!pass || pem == nullptr || pemLength < shuffled || pemLength > kKeyFileMaxPemLength) {
        return false;
    }
    try {
        // The filler adds 32 bytes, so a PEM text of 1700 bytes becomes 1732.
        arranged.assign(kKeyFileArrangedHead + pemLength - shuffled, '\0');
    } catch (const std::bad_alloc&) {
        return false;
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(&arranged[0]);
    for (int slot = 0; slot < kKeyFileBlockCount; ++slot) {
        unsigned char* place = out + slot * kSlotSize;
        // Slot 0, for example, takes PEM block 2, which is bytes 128 to 191.
        memcpy(place, pem + kBlockOrder[slot] * kKeyFileBlockSize, kKeyFileBlockSize);
        if (RAND_bytes(place + kKeyFileBlockSize, kKeyFileFillerSize) != 1) {
            return false;
        }
    }
    memcpy(out + kKeyFileArrangedHead, pem + shuffled, pemLength - shuffled);
    return true;
}

bool RestoreKeyFile(const unsigned char* arranged, int length, char* pem, int pemSize) {
    if (pem == nullptr || pemSize <= 0) {
        return false;
    }
    // Emptied before the other checks, so a refused arrangement leaves an empty text.
    pem[0] = '\0';
    const int shuffled = kKeyFileBlockCount * kKeyFileBlockSize;
    if (arranged == nullptr || length < kKeyFileArrangedHead) {
        return false;
    }
    int pemLength = shuffled + (length - kKeyFileArrangedHead);
    // Equality is refused too, because the terminator needs one more byte.
    if (pemLength >= pemSize) {
        return false;
    }
    for (int slot = 0; slot < kKeyFileBlockCount; ++slot) {
        memcpy(pem + kBlockOrder[slot] * kKeyFileBlockSize, arranged + slot * kSlotSize, kKeyFileBlockSize);
    }
    memcpy(pem + shuffled, arranged + kKeyFileArrangedHead, length - kKeyFileArrangedHead);
    pem[pemLength] = '\0';
    return true;
}

}  // namespace dravo_vbn
