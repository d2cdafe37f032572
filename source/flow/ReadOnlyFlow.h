// What a reader needs of a numbered sequence of packages.
#pragma once

#include "platform/Types.h"

namespace dravo_vbn {

class CReadOnlyFlow {
public:
    virtual ~CReadOnlyFlow() {}

    // Identifiers 0 to count - 1.
    virtual int GetCount() = 0;
    virtual WORD GetCommPhaseNo() = 0;
    // Length of package id and, through address, where its bytes lie (no copy); -1 when it cannot be read.
    virtual int GetAddress(int id, void** address) = 0;
    // Copies package id into the buffer and returns its length; -1 when it cannot be read.
    virtual int Get(int id, void* buffer, int bufferSize) = 0;
};

}  // namespace dravo_vbn
