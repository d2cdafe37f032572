// Depth records as a client's market-data store holds them, and the byte-wise delta between two of them.
#pragma once

#include "qrvfield/QrvData.h"

namespace kesto_testfront {

// The form a client stores a full record in: padding and the bytes after each text's end zero, every text
// ended within its member, and doubles between -1e-9 and 1e-9 exactly 0. Deltas are taken between records
// of this form, so that the client's sum reproduces the front's record byte for byte.
void MakeCanonicalDepth(CQRVMavoDepthMarketDataField* record);

// delta = to - from, each of the in-memory record's bytes modulo 256, except InstrumentID, which the client
// uses as the key and so carries to's text in clear.
void MakeDepthDelta(const CQRVMavoDepthMarketDataField& from, const CQRVMavoDepthMarketDataField& to,
                    CQRVMavoDepthMarketDataField* delta);

}  // namespace kesto_testfront
