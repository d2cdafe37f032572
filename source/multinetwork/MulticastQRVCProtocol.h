// The QRVC layer of a multicast session, where every datagram is one package that stands alone.
#pragma once

#include "qrvprotocol/QRVCProtocol.h"

namespace dravo_vbn {

class CMulticastQRVCProtocol : public CQRVCProtocol {
public:
    explicit CMulticastQRVCProtocol(CReactor* reactor);

    // A datagram that fails its checks, or that the receiver refuses, is dropped and the next one is
    // read as usual: nothing of it stays behind, and a multicast session that ended would never come back.
    int HandlePackage(CPackage* package, CProtocol* from) override;
    int OnRecvErrorPackage(CPackage* package) override;
};

}  // namespace dravo_vbn
