// The 32-byte QRVC header that starts every message of the trading protocol.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

namespace dravo_vbn {

const uint8_t QRVC_VERSION = 10;
const int QRVC_HEADER_LENGTH = 32;

// Package types in TQRVCHeader::Type; the packages this system builds carry 0.
const char QRVC_TYPE_REQUEST = 'R';
const char QRVC_TYPE_RESPONSE = 'O';
const char QRVC_TYPE_EARLY = 'E';  // header rebuilt from an early-revision package

const char CHAIN_LAST = 'L';
const char CHAIN_CONTINUE = 'C';

// Wire image of the header. The multi-byte numbers are big-endian byte arrays so that the header
// can be read in place at any offset of a buffer; use the accessors.
struct TQRVCHeader {
    uint8_t Version;
    char Type;
    uint8_t HeaderLength;
    char Chain;
    uint8_t ContentLength[2];
    uint8_t SequenceSeries[2];
    uint8_t TransactionId[4];
    uint8_t SequenceNo[4];
    uint8_t RequestID[4];
    uint8_t SessionID[4];
    uint8_t Reserved1[4];
    uint8_t Reserved2[4];

    uint16_t GetContentLength() const { return LoadU16BE(ContentLength); }
    uint16_t GetSequenceSeries() const { return LoadU16BE(SequenceSeries); }
    DWORD GetTransactionId() const { return LoadU32BE(TransactionId); }
    DWORD GetSequenceNo() const { return LoadU32BE(SequenceNo); }
    DWORD GetRequestID() const { return LoadU32BE(RequestID); }
    DWORD GetSessionID() const { return LoadU32BE(SessionID); }
    DWORD GetReserved1() const { return LoadU32BE(Reserved1); }

    void SetContentLength(uint16_t v) { StoreU16BE(ContentLength, v); }
    void SetSequenceSeries(uint16_t v) { StoreU16BE(SequenceSeries, v); }
    void SetTransactionId(DWORD v) { StoreU32BE(TransactionId, v); }
    void SetSequenceNo(DWORD v) { StoreU32BE(SequenceNo, v); }
    void SetRequestID(DWORD v) { StoreU32BE(RequestID, v); }
    void SetSessionID(DWORD v) { StoreU32BE(SessionID, v); }
    void SetReserved1(DWORD v) { StoreU32BE(Reserved1, v); }
};

static_assert(sizeof(TQRVCHeader) == QRVC_HEADER_LENGTH, "QRVC header is 32 bytes");
static_assert(alignof(TQRVCHeader) == 1, "QRVC header is read in place at any offset");
static_assert(offsetof(TQRVCHeader, ContentLength) == 4, "ContentLength at 4");
static_assert(offsetof(TQRVCHeader, SequenceSeries) == 6, "SequenceSeries at 6");
static_assert(offsetof(TQRVCHeader, TransactionId) == 8, "TransactionId at 8");
static_assert(offsetof(TQRVCHeader, SequenceNo) == 12, "SequenceNo at 12");
static_assert(offsetof(TQRVCHeader, RequestID) == 16, "RequestID at 16");
static_assert(offsetof(TQRVCHeader, SessionID) == 20, "SessionID at 20");
static_assert(offsetof(TQRVCHeader, Reserved1) == 24, "Reserved1 at 24");
static_assert(offsetof(TQRVCHeader, Reserved2) == 28, "Reserved2 at 28");

}  // namespace dravo_vbn
