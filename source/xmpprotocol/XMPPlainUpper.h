// An upper layer's shortcut for the packages of its XMP type that the link layer frames in one pass.
#pragma once

#include "datastruct/Package.h"

namespace dravo_vbn {

class CXMPPlainUpper {
public:
    virtual ~CXMPPlainUpper() {}
    // The first frameLength bytes of stream are one whole, well-formed XMP package of the upper's type
    // without an extension, header included; they stay valid for the call only. False, with nothing done,
    // when the upper does not recognise the package: it then goes the layered way. Otherwise *result is
    // what handing it up gave.
    virtual bool TakePlain(CPackage* stream, int frameLength, int* result) = 0;
};

}  // namespace dravo_vbn
