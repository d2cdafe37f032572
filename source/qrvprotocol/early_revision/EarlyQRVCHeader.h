// Header of the early QRVC revisions (korlan: 20 bytes; stock and md: 24 bytes), kept in host order.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace dravo_vbn {
namespace early_revision {

// The early revisions; which one is spoken is a process-wide choice.
enum EEarlyRevision {
    EARLY_REVISION_KORLAN = 1,
    EARLY_REVISION_STOCK = 2,
    EARLY_REVISION_MD = 3,
};

const int KORLAN_HEADER_LENGTH = 20;
const int STOCK_HEADER_LENGTH = 24;  // also md: both carry an extra word

// The revision this process speaks and the revision byte written when converting down.
const EEarlyRevision SELECTED_EARLY_REVISION = EARLY_REVISION_KORLAN;
const uint8_t DOWN_REVISION_BYTE = 1;

inline int EarlyHeaderLength(EEarlyRevision revision) {
    return revision == EARLY_REVISION_KORLAN ? KORLAN_HEADER_LENGTH : STOCK_HEADER_LENGTH;
}

struct TQRVCEarlyHeader {
    uint8_t Version;
    char Chain;
    uint16_t SequenceSeries;
    DWORD TransactionId;
    DWORD SequenceNo;
    uint16_t FieldCount;
    uint16_t ContentLength;
    DWORD RequestID;
    DWORD ExtraWord;  // stock: the session id; md: a word kept in the version-10 Reserved1

    // wire holds headerLength (20 or 24) bytes, big-endian.
    void Read(const char* wire, int headerLength) {
        Version = static_cast<uint8_t>(wire[0]);
        Chain = wire[1];
        SequenceSeries = LoadU16BE(wire + 2);
        TransactionId = LoadU32BE(wire + 4);
        SequenceNo = LoadU32BE(wire + 8);
        FieldCount = LoadU16BE(wire + 12);
        ContentLength = LoadU16BE(wire + 14);
        RequestID = LoadU32BE(wire + 16);
        ExtraWord = headerLength > KORLAN_HEADER_LENGTH ? LoadU32BE(wire + 20) : 0;
    }

    void Write(char* wire, int headerLength) const {
        wire[0] = static_cast<char>(Version);
        wire[1] = Chain;
        StoreU16BE(wire + 2, SequenceSeries);
        StoreU32BE(wire + 4, TransactionId);
        StoreU32BE(wire + 8, SequenceNo);
        StoreU16BE(wire + 12, FieldCount);
        StoreU16BE(wire + 14, ContentLength);
        StoreU32BE(wire + 16, RequestID);
        if (headerLength > KORLAN_HEADER_LENGTH) {
            StoreU32BE(wire + 20, ExtraWord);
        }
    }
};

}  // namespace early_revision
}  // namespace dravo_vbn
