// Compression layer: restores encoded bodies from below and encodes bodies sent from above when asked to.
#pragma once

#include <cstdint>
#include <vector>

#include "channelprotocol/Protocol.h"
#include "compressprotocol/CompressPackage.h"

namespace dravo_vbn {

class CCompressProtocol : public CProtocol {
public:
    static constexpr int kHeaderReserve = 2;
    static constexpr int kWorkAreaSize = 8192;
    static constexpr int kWorkReserve = 256;

    explicit CCompressProtocol(CReactor* reactor);

    // Decodes a body of method 3 or 6 before passing it up; other methods go up as they are.
    int Pop(CPackage* package) override;
    // Encodes with the method chosen for the upper layer when that makes the package shorter.
    int Push(CPackage* package, CProtocol* upper) override;
    // A body that cannot be decoded ends the session as a bad QRVC package would.
    int OnRecvErrorPackage(CPackage* package) override;

    // Packages from the upper layer stacked under upperId are sent encoded with method.
    void AddCompressMethod(uint8_t method, uint8_t upperId);

private:
    struct TMethodUse {
        uint8_t method;
        uint8_t upperId;
    };

    CCompressPackage* SendPackage() const;
    uint8_t MethodFor(int upperId) const;
    // Encodes package into the encode work package; false when that would not make it shorter.
    bool Encode(CPackage* package, uint8_t method);

    std::vector<TMethodUse> m_methods;
    CCompressPackage m_decodePackage;
    CCompressPackage m_encodePackage;
};

}  // namespace dravo_vbn
