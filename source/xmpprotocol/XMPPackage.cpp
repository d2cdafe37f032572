/*
 * Reads and builds the four-byte link header and its optional extension in place, inside the
 * package's own buffer. A received package goes through ValidPackage, which sets the header
 * pointers and cuts the view down to one package. An outgoing one is built from the back to the
 * front: content, then AddExtension, then PushHeader, and MakePackage fills in the lengths last.
 * Both pointers point into the buffer and are null until one of these steps sets them.
 */
#include "xmpprotocol/XMPPackage.h"

#include <cstring>

#include "event/EventMonitor.h"
#include "platform/ByteOrder.h"

namespace dravo_vbn {

namespace {

TXMPHeader ReadHeader(const char* p) {
    TXMPHeader header;
    header.Type = static_cast<uint8_t>(p[0]);
    header.ExtHeaderLength = static_cast<uint8_t>(p[1]);
    header.ContentLength = LoadU16BE(p + 2);
    return header;
}

void WriteHeader(char* p, const TXMPHeader& header) {
    p[0] = static_cast<char>(header.Type);
    p[1] = static_cast<char>(header.ExtHeaderLength);
    StoreU16BE(p + 2, header.ContentLength);
}

TXMPExtHeader ReadExtHeader(const char* p) {
    TXMPExtHeader ext;
    ext.Tag = static_cast<uint8_t>(p[0]);
    ext.DataLength = static_cast<uint8_t>(p[1]);
    return ext;
}

[[noreturn]] void NoRoomForHeader() {
    EMERGENCY_EXIT("[bvn_frame] Error: EncodeHeader, pBuf is NULL !");
}

}  // namespace

CXMPPackage::CXMPPackage() : m_pHeader(nullptr), m_pExtHeader(nullptr) {}

int CXMPPackage::GetActiveID() {
    return m_pHeader == nullptr ? 0 : ReadHeader(m_pHeader).Type;
}

int CXMPPackage::ValidPackage() {
    m_pHeader = nullptr;
    m_pExtHeader = nullptr;
    const int total = FrameLength(m_pHead, Length());
    if (Length() < XMP_HEADER_LENGTH) {
        return total;
    }
    // Set before the result is judged, so GetActiveID can name the Type of an incomplete or
    // malformed package too.
    m_pHeader = m_pHead;
    if (total < -1) {
        return total;
    }
    const TXMPHeader header = ReadHeader(m_pHeader);
    if (header.ExtHeaderLength != 0) {
        m_pExtHeader = m_pHeader + XMP_HEADER_LENGTH;
    }
    if (total < 0) {
        return total;
    }
    // Drops the bytes of the packages behind this one. With an extension of 6 bytes and 10 of
    // content, 20 bytes stay and the header length becomes 10.
    Truncate(total);
    m_nHeaderLength = XMP_HEADER_LENGTH + header.ExtHeaderLength;
    return total;
}

int CXMPPackage::MakePackage() {
    TXMPHeader header = ReadHeader(m_pHeader);
    header.ExtHeaderLength = 0;
    if (m_pExtHeader != nullptr && GetExtension().Tag != 0) {
        // The wire length counts Tag and DataLength as well: 4 data bytes give 6.
        header.ExtHeaderLength = static_cast<uint8_t>(GetExtension().DataLength + sizeof(TXMPExtHeader));
    }
    const int contentLength = Length() - XMP_HEADER_LENGTH - header.ExtHeaderLength;
    // The peer refuses longer content, and the field could not even carry much more.
    if (contentLength > XMP_MAX_CONTENT_LENGTH) {
        return -1;
    }
    header.ContentLength = static_cast<uint16_t>(contentLength);
    WriteHeader(m_pHeader, header);
    return 0;
}

void CXMPPackage::AddExtension(uint8_t tag, const void* data, uint8_t length) {
    char* ext = Push(length + static_cast<int>(sizeof(TXMPExtHeader)));
    if (ext == nullptr) {
        NoRoomForHeader();
    }
    ext[0] = static_cast<char>(tag);
    ext[1] = static_cast<char>(length);
    if (length > 0) {
        memcpy(ext + sizeof(TXMPExtHeader), data, length);
    }
    m_pExtHeader = ext;
}

void CXMPPackage::PushHeader(uint8_t type) {
    char* header = Push(XMP_HEADER_LENGTH);
    if (header == nullptr) {
        NoRoomForHeader();
    }
    TXMPHeader zeroed = {type, 0, 0};
    WriteHeader(header, zeroed);
    m_pHeader = header;
}

void CXMPPackage::Wrap(CPackage* other) {
    DupPackage(other);
    // The link layer reuses one send package, so an extension pointer left from an earlier send
    // would make MakePackage announce an extension that is not there.
    m_pHeader = nullptr;
    m_pExtHeader = nullptr;
}

TXMPHeader CXMPPackage::GetHeader() const {
    return ReadHeader(m_pHeader);
}

TXMPExtHeader CXMPPackage::GetExtension() const {
    return ReadExtHeader(m_pExtHeader);
}

}  // namespace dravo_vbn
