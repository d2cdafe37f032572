/*
 * Reads and writes the two-byte header of the compression layer in place, inside the package's own
 * buffer. ValidPackage locates the header of received content and PushHeader adds one to content
 * being sent; GetHeader may be called only after one of them has succeeded.
 */
#include "compressprotocol/CompressPackage.h"

#include "event/EventMonitor.h"

namespace dravo_vbn {

CCompressPackage::CCompressPackage() : m_pHeader(nullptr) {}

int CCompressPackage::GetActiveID() {
    // 0 stands for a package that has no header yet.
    return m_pHeader == nullptr ? 0 : GetHeader().Type;
}

int CCompressPackage::ValidPackage() {
    // Cleared first, so content that is too short does not keep the header of an earlier package.
    m_pHeader = nullptr;
    if (Length() < static_cast<int>(sizeof(TCompressHeader))) {
        return -1;
    }
    m_pHeader = m_pHead;
    m_nHeaderLength = sizeof(TCompressHeader);
    return Length();
}

void CCompressPackage::PushHeader(uint8_t type, uint8_t method) {
    char* header = Push(sizeof(TCompressHeader));
    if (header == nullptr) {
        EMERGENCY_EXIT("[bvn_frame] Error: EncodeHeader, pBuf is NULL !");
    }
    header[0] = static_cast<char>(type);
    header[1] = static_cast<char>(method);
    m_pHeader = header;
}

void CCompressPackage::Wrap(CPackage* other) {
    DupPackage(other);
    m_pHeader = nullptr;
}

TCompressHeader CCompressPackage::GetHeader() const {
    TCompressHeader header;
    header.Type = static_cast<uint8_t>(m_pHeader[0]);
    header.Method = static_cast<uint8_t>(m_pHeader[1]);
    return header;
}

}  // namespace dravo_vbn
