// Package of the XMP link layer: frames one upper-layer package in the byte stream.
#pragma once

#include <cstdint>

#include "datastruct/Package.h"
#include "xmpprotocol/XMPHeader.h"

namespace dravo_vbn {

class CXMPPackage : public CPackage {
public:
    CXMPPackage();

    // The header's Type.
    int GetActiveID() override;
    int ValidPackage() override;
    // What ValidPackage gives for the available bytes at bytes, without a package: the length of the
    // whole package there, -1 when more bytes are needed, below -1 for a malformed header.
    static int FrameLength(const char* bytes, int available);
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
