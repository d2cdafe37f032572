// The QRVC session's shortcut for what the XMP layer frames for its compression layer. A plain package
// (compression method none for the QRVC layer, its body one well-formed version-10 QRVC package) goes up in
// one pass: its headers validated here, straight to the session's way up for it (the endpoint of a
// subscribed series, else the response handler), past the compression and QRVC layers. Every other one
// (encoded bodies, early and newer revisions, other upper layers, anything malformed) is left to the
// layered way, through the compression layer, which reports what is wrong.
#pragma once

#include "qrvprotocol/QRVCPackage.h"
#include "xmpprotocol/XMPPlainUpper.h"

namespace dravo_vbn {

class CQRVCSession;

class CQRVCPlainPath : public CXMPPlainUpper {
public:
    // The session is not owned; qrvcActiveId is the QRVC layer's id under the compression layer.
    CQRVCPlainPath(CQRVCSession* session, int qrvcActiveId);

    bool TakePlain(CPackage* stream, int frameLength, int* result) override;

private:
    // Compression method none for the QRVC layer, and a version-10 header the body fills exactly.
    bool IsPlain(const char* content, int length) const;

    CQRVCSession* m_pSession;
    int m_nQRVCActiveId;
    // Views the body of the package being handled.
    CQRVCPackage m_Body;
};

}  // namespace dravo_vbn
