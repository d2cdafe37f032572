#include "nopraapi/mavouserapi/NsPackage.h"

#include "platform/ByteOrder.h"

using dravo_vbn::LoadU32BE;

namespace {

const int kNeedMore = -1;
const int kMalformed = -2;

}  // namespace

int CNsPackage::ValidPackage() {
    m_nHeaderLength = 0;
    if (Length() < 4) {
        return kNeedMore;
    }
    const uint32_t magic = LoadU32BE(Address());
    if (magic != NS_REQUEST_MAGIC && magic != NS_REPLY_MAGIC) {
        // Bytes that start with neither word never become a package, however many follow.
        return kMalformed;
    }
    if (Length() < 9) {
        return kNeedMore;
    }
    return magic == NS_REQUEST_MAGIC ? ValidRequest() : ValidReply();
}

// Three texts, each a length word (its size with the NUL) and the text; every length is checked against
// the bytes there before anything behind it is read.
int CNsPackage::ValidRequest() {
    const uint32_t n = static_cast<uint32_t>(Length());
    if (n < 19) {
        return kNeedMore;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Address());
    uint32_t at = 4;
    for (int text = 0; text < 3; text++) {
        if (n - at < 4) {
            return kNeedMore;
        }
        const uint32_t length = LoadU32BE(bytes + at);
        // Nothing longer than a reply at its longest fits the receive buffer.
        if (length == 0 || uint64_t(at) + 4 + length > uint64_t(kMaxLength)) {
            return kMalformed;
        }
        at += 4;
        if (n - at < length) {
            return kNeedMore;
        }
        at += length;
        if (bytes[at - 1] != 0) {
            return kMalformed;
        }
    }
    Truncate(static_cast<int>(at));
    return static_cast<int>(at);
}

int CNsPackage::ValidReply() {
    const uint32_t n = static_cast<uint32_t>(Length());
    if (n < 13) {
        return kNeedMore;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(Address());
    const uint32_t addressLength = LoadU32BE(bytes + 4);
    if (addressLength == 0 || addressLength > kMaxReplyText) {
        return kMalformed;
    }
    // Both bounded by kMaxReplyText, so no sum below can overflow.
    if (n < 12 + addressLength) {
        return kNeedMore;
    }
    if (bytes[8 + addressLength - 1] != 0) {
        return kMalformed;
    }
    const uint32_t textLength = LoadU32BE(bytes + 8 + addressLength);
    if (textLength == 0 || textLength > kMaxReplyText - addressLength) {
        return kMalformed;
    }
    const uint32_t total = 12 + addressLength + textLength;
    if (n < total) {
        return kNeedMore;
    }
    if (bytes[total - 1] != 0) {
        return kMalformed;
    }
    Truncate(static_cast<int>(total));
    return static_cast<int>(total);
}
