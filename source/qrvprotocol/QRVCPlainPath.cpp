#include "qrvprotocol/QRVCPlainPath.h"

#include <cstdint>
#include <cstring>

#include "compressprotocol/CompressPackage.h"

namespace dravo_vbn {

namespace {

const int kCompressHeaderLength = static_cast<int>(sizeof(TCompressHeader));

}  // namespace

CQRVCPlainPath::CQRVCPlainPath(CReactor* reactor, CProtocol* compress, CProtocol* qrvc, int qrvcActiveId)
    : CProtocol(reactor, 0, nullptr, nullptr),
      m_pCompress(compress),
      m_pQRVC(qrvc),
      m_nQRVCActiveId(qrvcActiveId) {}

int CQRVCPlainPath::HandlePackage(CPackage* package, CProtocol* from) {
    if (!IsPlain(package)) {
        return m_pCompress->HandlePackage(package, from);
    }
    m_Body.ViewPackage(package);
    m_Body.Pop(kCompressHeaderLength);
    // IsPlain has made the header checks: only the header the QRVC layer reads is set.
    m_Body.TakeCheckedHeader();
    const int result = m_pQRVC->Pop(&m_Body);
    m_Body.Release();
    return result;
}

bool CQRVCPlainPath::IsPlain(const CPackage* package) const {
    const int length = package->Length();
    if (length < kCompressHeaderLength + QRVC_HEADER_LENGTH) {
        return false;
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(package->Address());
    TQRVCHeader header;
    memcpy(&header, bytes + kCompressHeaderLength, sizeof header);
    return bytes[0] == m_nQRVCActiveId && bytes[1] == COMPRESS_METHOD_NONE &&
           header.Version == QRVC_VERSION && header.HeaderLength == QRVC_HEADER_LENGTH &&
           header.GetContentLength() == length - kCompressHeaderLength - QRVC_HEADER_LENGTH;
}

}  // namespace dravo_vbn
