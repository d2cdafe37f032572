#include "qrvprotocol/QRVCPlainPath.h"

#include <cstdint>

#include "compressprotocol/CompressPackage.h"
#include "qrvprotocol/QRVCSession.h"
#include "xmpprotocol/XMPHeader.h"

namespace dravo_vbn {

namespace {

const int kCompressHeaderLength = static_cast<int>(sizeof(TCompressHeader));
// From the start of the XMP package to the QRVC header.
const int kBodyOffset = XMP_HEADER_LENGTH + kCompressHeaderLength;

}  // namespace

CQRVCPlainPath::CQRVCPlainPath(CQRVCSession* session, int qrvcActiveId)
    : m_pSession(session), m_nQRVCActiveId(qrvcActiveId) {}

bool CQRVCPlainPath::TakePlain(CPackage* stream, int frameLength, int* result) {
    const int contentLength = frameLength - XMP_HEADER_LENGTH;
    if (!IsPlain(stream->Address() + XMP_HEADER_LENGTH, contentLength)) {
        return false;
    }
    m_Body.ViewPackage(stream);
    m_Body.Pop(kBodyOffset);
    m_Body.Truncate(frameLength - kBodyOffset);
    // IsPlain has made the header checks: only the header the QRVC layer reads is set.
    m_Body.TakeCheckedHeader();
    *result = m_pSession->ReceivePlain(&m_Body);
    m_Body.Release();
    return true;
}

bool CQRVCPlainPath::IsPlain(const char* content, int length) const {
    if (length < kCompressHeaderLength + QRVC_HEADER_LENGTH) {
        return false;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(content);
    // Read in place: the header is made of single bytes.
    const TQRVCHeader* header = reinterpret_cast<const TQRVCHeader*>(bytes + kCompressHeaderLength);
    return bytes[0] == m_nQRVCActiveId && bytes[1] == COMPRESS_METHOD_NONE &&
           header->Version == QRVC_VERSION && header->HeaderLength == QRVC_HEADER_LENGTH &&
           header->GetContentLength() == length - kCompressHeaderLength - QRVC_HEADER_LENGTH;
}

}  // namespace dravo_vbn
