// MD5 digest (RFC 1321) and the hex digest of up to four texts.
#pragma once

#include <cstdint>

namespace dravo_vbn {

class CMD5 {
public:
    // Starts a digest and absorbs data; length -1: data is a NUL-terminated text.
    CMD5(const char* data, int length);

    // Absorbs more; the digest is computed again by the next Final.
    void Update(const char* data, int length);
    // The 16-byte digest of everything absorbed.
    const char* Final();

private:
    void Transform(const unsigned char block[64]);

    uint32_t m_State[4];
    uint64_t m_nBitCount;
    unsigned char m_Buffer[64];
    char m_Digest[16];
    bool m_bDigestValid;
};

// out (33 bytes) gets the 32 lower-case hex digits of the MD5 of s1 followed by each of s2, s3, s4
// that is not null. False when out or s1 is null.
bool GetMD5Hex(char* out, const char* s1, const char* s2, const char* s3, const char* s4);

}  // namespace dravo_vbn
