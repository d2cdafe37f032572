// Lower-case hex text of bytes.
#pragma once

namespace dravo_vbn {

class CHexEncoder {
public:
    virtual ~CHexEncoder() {}

    // Two hex digits per byte and a NUL; length -1: data is a NUL-terminated text. False, with
    // nothing written, when out cannot hold them.
    virtual bool Encode(char* out, int outSize, const char* data, int length);
    // Bytes Encode needs for the data: 2 * length + 1.
    virtual int EncodedLength(const char* data, int length);
};

}  // namespace dravo_vbn
