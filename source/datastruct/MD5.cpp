/*
 * Computes MD5 digests piece by piece. Update gathers input in a 64-byte buffer and runs Transform
 * on each full block, which folds it into four 32-bit state words. Final pads by way of Update
 * itself, stores the state as the digest, then puts state, buffer and bit count back, so that more
 * data can follow. GetMD5Hex chains up to four texts through one object and encodes the result as
 * hex.
 */
#include "datastruct/MD5.h"

#include <cstring>
#include <initializer_list>

#include "datastruct/HexEncoder.h"

namespace dravo_vbn {

namespace {

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

uint32_t RotateLeft(uint32_t x, int n) {
    // n must stay within 1 to 31, since shifting 32 bits by 32 is undefined; kShift holds 4 to 23.
    return (x << n) | (x >> (32 - n));
}

uint32_t LoadLE32(const unsigned char* p) {
    // Each byte is widened before its shift, and the result is the same whatever the byte order of
    // the host.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreLE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

}  // namespace

CMD5::CMD5(const char* data, int length)
    : m_State{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, m_nBitCount(0), m_bDigestValid(false) {
    memset(m_Buffer, 0, sizeof m_Buffer);
    memset(m_Digest, 0, sizeof m_Digest);
    Update(data, length);
}

void CMD5::Transform(const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
        x[i] = LoadLE32(block + 4 * i);
    }
    uint32_t a = m_State[0], b = m_State[1], c = m_State[2], d = m_State[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        // Every 16 steps the mixing function and the order of reading the words change: step 16
        // takes word (5 * 16 + 1) % 16 = 1, step 17 word 6.
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        // The old d must be kept for a, because d is overwritten before the sum below has read the
        // old a.
        uint32_t next = d;
        d = c;
        c = b;
        b = b + RotateLeft(a + f + kSine[i] + x[g], kShift[i]);
        a = next;
    }
    m_State[0] += a;
    m_State[1] += b;
    m_State[2] += c;
    m_State[3] += d;
}

void CMD5::Update(const char* data, int length) {
    m_bDigestValid = false;
    if (data == nullptr) {
        return;
    }
    // Only -1 has the text measured; any other negative length absorbs nothing.
    size_t count = length == -1 ? strlen(data) : (length < 0 ? 0 : static_cast<size_t>(length));
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    // The fill level of the buffer is derived from the bit count, so it must be read before the
    // count grows.
    size_t used = static_cast<size_t>((m_nBitCount / 8) % 64);
    m_nBitCount += static_cast<uint64_t>(count) * 8;
    while (count > 0) {
        size_t take = 64 - used < count ? 64 - used : count;
        memcpy(m_Buffer + used, in, take);
        used += take;
        in += take;
        count -= take;
        if (used == 64) {
            Transform(m_Buffer);
            used = 0;
        }
    }
}

const char* CMD5::Final() {
    if (m_bDigestValid) {
        return m_Digest;
    }
    // Pad a copy, so that a later Update continues from the data absorbed so far.
    uint32_t savedState[4];
    memcpy(savedState, m_State, sizeof savedState);
    unsigned char savedBuffer[64];
    memcpy(savedBuffer, m_Buffer, sizeof savedBuffer);
    // The message length is taken before the padding goes through Update, which adds to
    // m_nBitCount.
    uint64_t bits = m_nBitCount;

    unsigned char padding[72] = {0x80};
    size_t used = static_cast<size_t>((bits / 8) % 64);
    // Padding stops 8 bytes short of a block's end, leaving room for the length: 3 bytes used take
    // 53 more (56), while 60 used take 60 more (120 = 64 + 56) and spill into another block.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    unsigned char length[8];
    for (int i = 0; i < 8; i++) {
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    }
    Update(reinterpret_cast<const char*>(padding), static_cast<int>(padLength));
    Update(reinterpret_cast<const char*>(length), 8);
    for (int i = 0; i < 4; i++) {
        StoreLE32(reinterpret_cast<unsigned char*>(m_Digest) + 4 * i, m_State[i]);
    }

    memcpy(m_State, savedState, sizeof savedState);
    memcpy(m_Buffer, savedBuffer, sizeof savedBuffer);
    m_nBitCount = bits;
    // Set last, as both Update calls above cleared it.
    m_bDigestValid = true;
    return m_Digest;
}

bool GetMD5Hex(char* out, const char* s1, const char* s2, const char* s3, const char* s4) {
    if (out == nullptr || s1 == nullptr) {
        return false;
    }
    CMD5 md5(s1, -1);
    for (const char* s : {s2, s3, s4}) {
        if (s != nullptr) {
            md5.Update(s, -1);
        }
    }
    CHexEncoder hex;
    return hex.Encode(out, 33, md5.Final(), 16);
}

}  // namespace dravo_vbn
