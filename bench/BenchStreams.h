// What the sender sends: the handshake every connection starts with, recorded once from the test front,
// and the market-data streams built on it before the clock starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compressprotocol/CompressPackage.h"
#include "platform/Types.h"
#include "qrvfield/QrvData.h"
#include "qrvprotocol/QRVCHeader.h"
#include "xmpprotocol/XMPHeader.h"

namespace kesto_bench {

// Framed market-data packages as the front sends them on its notification series (QRVC in the
// compression layer, method none, in XMP), with where each one's sequence number lies.
struct TStream {
    std::string bytes;
    std::vector<size_t> sequenceOffsets;
    int64_t records = 0;
};

const size_t kQRVCOffset = dravo_vbn::XMP_HEADER_LENGTH + sizeof(dravo_vbn::TCompressHeader);
const size_t kSequenceNoOffset = kQRVCOffset + offsetof(dravo_vbn::TQRVCHeader, SequenceNo);

// The highest sequence number of the notification series among the front's framed packages in bytes.
DWORD LastNotificationSequence(const std::string& bytes);

// What every connection starts with, recorded from the test front, and the instruments' states after it.
struct THandshake {
    std::string bytes;
    std::vector<std::string> instruments;
    std::vector<CQRVMavoDepthMarketDataField> states;
    int topic = 0;
};

// The two states each instrument alternates between in the bulk streams.
struct TAlternation {
    std::vector<CQRVMavoDepthMarketDataField> from;
    std::vector<CQRVMavoDepthMarketDataField> to;
};

TAlternation MakeAlternation(const THandshake& handshake);
// One block of the bulk stream: rounds over every instrument that bring each back to where it began,
// perPackage records of one kind to a package.
TStream MakeBlock(const THandshake& handshake, const TAlternation& alternation, bool full, int perPackage);
// One full record of the first instrument per package, its Volume the package's number from 0.
TStream MakeLatencyStream(const THandshake& handshake, DWORD firstSequenceNo);

// The handshake of kInstruments instruments, as an API object takes it from the test front.
bool RecordHandshake(const std::string& flowPath, THandshake* handshake);

}  // namespace kesto_bench
