// Package of the compression layer: names the upper layer and the method its body is encoded with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "datastruct/Package.h"

namespace dravo_vbn {

struct TCompressHeader {
    uint8_t Type;    // id of the upper layer
    uint8_t Method;  // COMPRESS_METHOD_*
};
static_assert(sizeof(TCompressHeader) == 2, "compression header is 2 bytes on the wire");
static_assert(offsetof(TCompressHeader, Method) == 1, "Method follows Type");

const uint8_t COMPRESS_METHOD_NONE = 0;
const uint8_t COMPRESS_METHOD_ZERO_E0 = 3;
const uint8_t COMPRESS_METHOD_ZERO_FF = 6;

class CCompressPackage : public CPackage {
public:
    CCompressPackage();

    // The header's Type.
    int GetActiveID() override;
    // The whole content is one package once the header is there.
    int ValidPackage() override;

    // Puts a header in front of the content.
    void PushHeader(uint8_t type, uint8_t method);
    // Views other's content, with no header of this package's own yet.
    void Wrap(CPackage* other);

    // Header of a validated or pushed package.
    TCompressHeader GetHeader() const;

private:
    char* m_pHeader;
};

}  // namespace dravo_vbn
