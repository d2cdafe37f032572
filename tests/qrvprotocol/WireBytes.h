// Test helper: QRVC packages written byte by byte, independently of the library's encoders.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "datastruct/Package.h"

namespace dravo_vbn {
namespace test {

inline void PutU16(std::string* s, uint16_t v) {
    s->push_back(static_cast<char>(v >> 8));
    s->push_back(static_cast<char>(v));
}

inline void PutU32(std::string* s, uint32_t v) {
    PutU16(s, static_cast<uint16_t>(v >> 16));
    PutU16(s, static_cast<uint16_t>(v));
}

inline uint16_t GetU16(const std::string& s, size_t at) {
    return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]));
}

inline uint32_t GetU32(const std::string& s, size_t at) {
    return (uint32_t(GetU16(s, at)) << 16) | GetU16(s, at + 2);
}

struct TWireHeader {
    uint8_t version = 10;
    char type = 0;
    uint8_t headerLength = 32;
    char chain = 'L';
    uint16_t series = 0;
    uint32_t tid = 0;
    uint32_t sequenceNo = 0;
    uint32_t requestId = 0;
    uint32_t sessionId = 0;
};

// A QRVC package: the header (padded with zeros to headerLength) and content; contentLength < 0
// writes the true length of content.
inline std::string QrvcBytes(const TWireHeader& h, const std::string& content, int contentLength = -1) {
    std::string s;
    s.push_back(static_cast<char>(h.version));
    s.push_back(h.type);
    s.push_back(static_cast<char>(h.headerLength));
    s.push_back(h.chain);
    PutU16(&s, static_cast<uint16_t>(contentLength < 0 ? content.size() : contentLength));
    PutU16(&s, h.series);
    PutU32(&s, h.tid);
    PutU32(&s, h.sequenceNo);
    PutU32(&s, h.requestId);
    PutU32(&s, h.sessionId);
    PutU32(&s, 0);
    PutU32(&s, 0);
    s.resize(h.headerLength < 32 ? 32 : h.headerLength, '\0');
    return s + content;
}

// A korlan package (20-byte header) carrying content.
inline std::string KorlanBytes(char chain, uint16_t series, uint32_t tid, uint32_t sequenceNo,
                               uint32_t requestId, const std::string& content, int contentLength = -1) {
    std::string s;
    s.push_back(0);
    s.push_back(chain);
    PutU16(&s, series);
    PutU32(&s, tid);
    PutU32(&s, sequenceNo);
    PutU16(&s, 0);
    PutU16(&s, static_cast<uint16_t>(contentLength < 0 ? content.size() : contentLength));
    PutU32(&s, requestId);
    return s + content;
}

// One field: FieldID, length, data.
inline std::string FieldBytes(uint16_t fieldId, const std::string& data) {
    std::string s;
    PutU16(&s, fieldId);
    PutU16(&s, static_cast<uint16_t>(data.size()));
    return s + data;
}

// A QRVC package as it travels: XMP header (Type 2: the compression layer), compression header (Type 1:
// QRVC, method 0), the package.
inline std::string LinkBytes(const std::string& qrvc) {
    std::string s;
    s.push_back(2);
    s.push_back(0);
    PutU16(&s, static_cast<uint16_t>(qrvc.size() + 2));
    s.push_back(1);
    s.push_back(0);
    return s + qrvc;
}

// Splits a stream into the QRVC packages it carries; stops at the first incomplete or unexpected
// frame and returns the bytes it consumed. Link-control frames (Type 0) are skipped.
inline size_t SplitLink(const std::string& stream, std::vector<std::string>* packages) {
    size_t at = 0;
    while (stream.size() - at >= 4) {
        const uint8_t type = static_cast<uint8_t>(stream[at]);
        const size_t ext = static_cast<uint8_t>(stream[at + 1]);
        const size_t length = GetU16(stream, at + 2);
        if (stream.size() - at < 4 + ext + length) {
            break;
        }
        const std::string content = stream.substr(at + 4 + ext, length);
        if (type == 2) {
            if (content.size() < 2 || content[0] != 1 || content[1] != 0) {
                break;
            }
            packages->push_back(content.substr(2));
        } else if (type != 0) {
            break;
        }
        at += 4 + ext + length;
    }
    return at;
}

// Gives package a buffer of exactly the bytes (no reserve, no slack), so a read past them is caught.
inline void LoadBytes(CPackage* package, const std::string& bytes) {
    package->ConstructAllocate(static_cast<int>(bytes.size()), 0);
    package->AllocateMax();
    if (!bytes.empty()) {
        memcpy(package->Address(), bytes.data(), bytes.size());
    }
}

inline std::string ContentOf(CPackage* package) {
    return std::string(package->Address(), package->Length());
}

}  // namespace test
}  // namespace dravo_vbn
