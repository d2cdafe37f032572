// Package of the XMP link layer: frames one upper-layer package in the byte stream.
#pragma once

#include <cstdint>

#include "datastruct/Package.h"
#include "platform/ByteOrder.h"
#include "xmpprotocol/XMPHeader.h"

namespace dravo_vbn {

class CXMPPackage : public CPackage {
public:
    CXMPPackage();

    // The header's Type.
    int GetActiveID() override;
    int ValidPackage() override;
    // What ValidPackage gives for the available bytes at bytes, without a package: the length of the
    // whole package there, -1 when more bytes are needed, below -1 for a malformed header. Inline: the
    // one-pass framing runs it for every received package.
    static int FrameLength(const char* bytes, int available) {
        if (available < XMP_HEADER_LENGTH) {
            return -1;
        }
        const int extHeaderLength = static_cast<uint8_t>(bytes[1]);
        const int contentLength = LoadU16BE(bytes + 2);
        if (contentLength > XMP_MAX_CONTENT_LENGTH) {
            return -2;
        }
        if (extHeaderLength == 1 || extHeaderLength > XMP_MAX_EXT_HEADER_LENGTH) {
            return -3;
        }
        const int total = XMP_HEADER_LENGTH + extHeaderLength + contentLength;
        return available < total ? -1 : total;
    }
    // Writes the lengths into the header at the head.
    int MakePackage() override;

    // Puts an extension in front of the content.
    void AddExtension(uint8_t tag, const void* data, uint8_t length);
    // Puts a zeroed header with the given Type in front of the content.
    void PushHeader(uint8_t type);
    // Views other's content, with no header or extension of this package's own yet.
    void Wrap(CPackage* other);

    // Header of a validated or pushed package.
    TXMPHeader GetHeader() const;
    bool HasExtension() const { return m_pExtHeader != nullptr; }
    // Only when HasExtension().
    TXMPExtHeader GetExtension() const;
    const char* GetExtData() const { return m_pExtHeader + sizeof(TXMPExtHeader); }

private:
    char* m_pHeader;
    char* m_pExtHeader;
};

}  // namespace dravo_vbn
