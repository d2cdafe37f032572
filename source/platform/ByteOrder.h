// Big-endian loads and stores at any alignment: wire headers sit at odd offsets.
#pragma once

#include <cstdint>
#include <cstring>

namespace dravo_vbn {

inline uint16_t LoadU16BE(const void* p) {
    unsigned char b[2];
    std::memcpy(b, p, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t LoadU32BE(const void* p) {
    unsigned char b[4];
    std::memcpy(b, p, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Byte by byte in one expression over one word: the compiler makes it a single load and byte swap, where
// two halves joined cost three times the instructions.
inline uint64_t LoadU64BE(const void* p) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    return (uint64_t(b[0]) << 56) | (uint64_t(b[1]) << 48) | (uint64_t(b[2]) << 40) | (uint64_t(b[3]) << 32) |
           (uint64_t(b[4]) << 24) | (uint64_t(b[5]) << 16) | (uint64_t(b[6]) << 8) | uint64_t(b[7]);
}

inline void StoreU16BE(void* p, uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::memcpy(p, b, 2);
}

inline void StoreU32BE(void* p, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::memcpy(p, b, 4);
}

inline void StoreU64BE(void* p, uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; i++) {
        b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
    }
    std::memcpy(p, b, 8);
}

inline double LoadF64BE(const void* p) {
    uint64_t bits = LoadU64BE(p);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline void StoreF64BE(void* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    StoreU64BE(p, bits);
}

}  // namespace dravo_vbn
