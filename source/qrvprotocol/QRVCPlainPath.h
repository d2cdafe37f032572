// Takes what the XMP layer passes up for the compression layer. A plain package (method none, its body one
// well-formed version-10 QRVC package) goes straight to the QRVC layer with its headers validated in one
// pass; every other one (encoded bodies, early revisions, other upper layers, anything malformed) takes the
// layered path through the compression layer, which reports what is wrong.
#pragma once

#include "channelprotocol/Protocol.h"
#include "qrvprotocol/QRVCPackage.h"

namespace dravo_vbn {

class CQRVCPlainPath : public CProtocol {
public:
    // Neither layer is owned; qrvcActiveId is the QRVC layer's id under the compression layer.
    CQRVCPlainPath(CReactor* reactor, CProtocol* compress, CProtocol* qrvc, int qrvcActiveId);

    int HandlePackage(CPackage* package, CProtocol* from) override;

private:
    // Compression method none for the QRVC layer, and a version-10 header the body fills exactly.
    bool IsPlain(const CPackage* package) const;

    CProtocol* m_pCompress;
    CProtocol* m_pQRVC;
    int m_nQRVCActiveId;
    // Views the body of the package being handled.
    CQRVCPackage m_Body;
};

}  // namespace dravo_vbn
