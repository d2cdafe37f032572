// Wire layout of the XMP link header and of its extension header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dravo_vbn {

struct TXMPHeader {
    uint8_t Type;             // id of the upper layer; 0 is link control
    uint8_t ExtHeaderLength;  // 0, or 2..127
    uint16_t ContentLength;   // big-endian on the wire, at most 4096
};
static_assert(sizeof(TXMPHeader) == 4, "XMP header is 4 bytes on the wire");
static_assert(offsetof(TXMPHeader, ContentLength) == 2, "ContentLength follows the two single bytes");

// Tag and DataLength; DataLength bytes of data follow on the wire.
struct TXMPExtHeader {
    uint8_t Tag;
    uint8_t DataLength;
};
static_assert(sizeof(TXMPExtHeader) == 2, "XMP extension header is 2 bytes before its data");

const int XMP_HEADER_LENGTH = 4;
const int XMP_MAX_CONTENT_LENGTH = 4096;
const int XMP_MAX_EXT_HEADER_LENGTH = 127;

const uint8_t XMP_TAG_KEEPALIVE = 5;
const uint8_t XMP_TAG_HEARTBEAT_TIMEOUT = 7;

}  // namespace dravo_vbn
