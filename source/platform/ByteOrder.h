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

inline uint64_t LoadU64BE(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return (uint64_t(LoadU32BE(b)) << 32) | LoadU32BE(b + 4);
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
    unsigned char* b = static_cast<unsigned char*>(p);
    StoreU32BE(b, static_cast<uint32_t>(v >> 32));
    StoreU32BE(b + 4, static_cast<uint32_t>(v));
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
