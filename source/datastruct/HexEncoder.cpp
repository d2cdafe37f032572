/*
 * Turns bytes into lower-case hex text, measuring the input with strlen when the length is -1.
 */
#include "datastruct/HexEncoder.h"

#include <cstring>

namespace dravo_vbn {

namespace {
int DataLength(const char* data, int length) {
    return length == -1 ? static_cast<int>(strlen(data)) : length;
}
}  // namespace

bool CHexEncoder::Encode(char* out, int outSize, const char* data, int length) {
    static const char kDigits[] = "0123456789abcdef";
    length = DataLength(data, length);
    // Doubling in long long cannot overflow, and >= keeps a byte for the NUL: 3 data bytes need an
    // outSize of at least 7.
    if (length < 0 || 2 * static_cast<long long>(length) >= outSize) {
        return false;
    }
    for (int i = 0; i < length; i++) {
        // Unsigned, so that byte >> 4 stays within 0 to 15 for bytes above 0x7f.
        unsigned char byte = static_cast<unsigned char>(data[i]);
        out[2 * i] = kDigits[byte >> 4];
        out[2 * i + 1] = kDigits[byte & 0x0f];
    }
    out[2 * length] = '\0';
    return true;
}

int CHexEncoder::EncodedLength(const char* data, int length) {
    return 2 * DataLength(data, length) + 1;
}

}  // namespace dravo_vbn
