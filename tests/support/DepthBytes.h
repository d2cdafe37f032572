// Byte-level test helpers for depth records: a copy that keeps the padding, the byte-wise difference a
// delta carries, and a comparison of every byte.
#pragma once

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "qrvfield/QrvData.h"

namespace test_support {

typedef CQRVMavoDepthMarketDataField TDepth;

// A member-wise copy leaves the padding undefined.
inline TDepth CopyDepth(const TDepth& record) {
    TDepth copy;
    memcpy(static_cast<void*>(&copy), &record, sizeof copy);
    return copy;
}

// The in-memory record whose bytes are after's less before's, modulo 256, with after's instrument:
// what a delta rebuilds on an all-zero record. The front sends the instrument itself, not its
// difference.
inline TDepth DepthDifference(const TDepth& after, const TDepth& before) {
    TDepth delta;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&after);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&before);
    unsigned char* d = reinterpret_cast<unsigned char*>(&delta);
    for (size_t i = 0; i < sizeof(TDepth); i++) {
        d[i] = static_cast<unsigned char>(a[i] - b[i]);
    }
    memset(delta.InstrumentID, 0, sizeof delta.InstrumentID);
    strcpy(delta.InstrumentID, after.InstrumentID);
    return delta;
}

// Every byte, padding included: a delta covers the padding too.
inline ::testing::AssertionResult SameBytes(const TDepth& expected, const TDepth& actual) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(&expected);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(&actual);
    for (size_t i = 0; i < sizeof(TDepth); i++) {
        if (x[i] != y[i]) {
            return ::testing::AssertionFailure()
                   << "byte " << i << ": expected " << int(x[i]) << ", got " << int(y[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
