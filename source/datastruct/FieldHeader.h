// Tag in front of each field of a field set: FieldID and data length, both big-endian on the wire.
#pragma once

#include <cstdint>

#include "platform/ByteOrder.h"

namespace dravo_vbn {

struct TFieldHeader {
    static const int WIRE_LENGTH = 4;

    uint16_t FieldID;
    uint16_t Size;  // data bytes that follow the header

    static TFieldHeader Read(const char* wire) { return TFieldHeader{LoadU16BE(wire), LoadU16BE(wire + 2)}; }
    void Write(char* wire) const {
        StoreU16BE(wire, FieldID);
        StoreU16BE(wire + 2, Size);
    }
};

}  // namespace dravo_vbn
