/*
 * Turns each received package into calls on the application's callback object. DispatchPackage
 * picks a handler by transaction ID, and the four Dispatch templates decode the records and call
 * the matching callback in its shape: reply, notification, error notification or bare information.
 * DeliverChain walks the records for replies and error notifications and reports whether anyone
 * heard them, which decides if a callback with a null record follows. The callback object is
 * fetched anew for nearly every call, and a missing one is tolerated. Instrument replies also
 * depend on the order of arrival, since each is rebuilt from the one before.
 */
#include <cstdio>
#include <cstring>

#include "nopraapi/mavouserapi/QrvRecordDescribe.h"
#include "nopraapi/mavouserapi/QrvRecordRetrieve.h"
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"

using namespace dravo_vbn;

namespace {

const char kTypePrefix[] = "CQRVMavo";
const char kTypeSuffix[] = "Field";

// The name of a callback's record parameter: p and the type name without its prefix and suffix
// ("pRspUserLogin" for CQRVMavoRspUserLoginField).
void ParameterName(const CFieldDescribe& describe, char* text, size_t size) {
    // For CQRVMavoRspUserLoginField the length goes from 25 to 17 without the prefix and to 12
    // without the suffix. A name lacking either part keeps what it has, and the length tests keep
    // memcmp inside short names.
    const char* name = describe.GetTypeName();
    size_t length = strlen(name);
    const size_t prefix = sizeof kTypePrefix - 1;
    const size_t suffix = sizeof kTypeSuffix - 1;
    if (length >= prefix && memcmp(name, kTypePrefix, prefix) == 0) {
        name += prefix;
        length -= prefix;
    }
    if (length >= suffix && memcmp(name + length - suffix, kTypeSuffix, suffix) == 0) {
        length -= suffix;
    }
    // The precision is needed because the suffix still follows in memory; a name too long for text
    // is cut and terminated.
    snprintf(text, size, "p%.*s", static_cast<int>(length), name);
}

// The package's first information record, or null when it carries none.
CQRVMavoRspInfoField* DecodeInfo(const CQRVCPackage* package, CQRVMavoRspInfoField* info) {
    return RetrieveRecord(package->GetFieldIterator(&CQRVMavoRspInfoFieldDescribe), info) > 0 ? info
                                                                                              : nullptr;
}

}  // namespace

void CQrvcUserApiImpl::WriteEmptyReplyLog(const char* name, const CQRVMavoRspInfoField* info,
                                          const CFieldDescribe& describe, int requestID) {
    // Spares building the parameter name when there is no log to write to.
    if (!m_ResponseLog.IsOpen()) {
        return;
    }
    char parameter[CFieldDescribe::TEXT_SIZE + 1];
    ParameterName(describe, parameter, sizeof parameter);
    WriteResponseLog(name, info, parameter, nullptr, requestID, true);
}

// The server sends each instrument as its byte-wise difference from the one before in the reply stream.
void CQrvcUserApiImpl::RebuildInstrument(CQRVMavoRspInstrumentField* record) {
    // Works on the raw bytes of the whole record, so members of several bytes are summed byte by
    // byte with no carry between them.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(record);
    unsigned char* previous = reinterpret_cast<unsigned char*>(&m_PreviousInstrument);
    for (size_t i = 0; i < sizeof *record; i++) {
        // The sum wraps at 256: a previous byte 0x35 and a difference 0xFE give 0x133, kept as
        // 0x33.
        bytes[i] = static_cast<unsigned char>(bytes[i] + previous[i]);
        // The rebuilt byte, not the received difference, is the base for the next record. Skipping
        // or repeating a record would therefore garble all that follow until the base is zeroed.
        previous[i] = bytes[i];
    }
}

// One record variable serves the whole package, so the pointer given to deliver holds good only
// during that call. A package without such records returns false, as does one where deliver
// reported no listener each time.
template <class TRecord, class TDeliver>
bool CQrvcUserApiImpl::DeliverChain(CQRVCPackage* package, const char* name, const CQRVMavoRspInfoField* info,
                                    int requestID, TDeliver deliver) {
    const CFieldDescribe& describe = TQrvRecordDescribe<TRecord>::Get();
    const bool chainLast = package->GetQRVCHeader()->Chain == CHAIN_LAST;
    TRecord record;
    bool delivered = false;
    CFieldIterator it = package->GetFieldIterator(&describe);
    while (!it.IsEnd()) {
        RetrieveRecord(it, &record);
        // Advanced before delivery so that IsEnd tells whether the record just decoded was the
        // final one. With three records in a CHAIN_LAST package only the third is last; in a
        // package with another chain mark none is.
        it.Next();
        const bool last = chainLast && it.IsEnd();
        // Delivery comes before logging because deliver may change the record: an instrument is
        // logged rebuilt, not as the difference received.
        const bool listened = deliver(&record, last);
        delivered = delivered || listened;
        // A record nobody heard is not logged as the last.
        WriteResponseLog(name, info, &record, &describe, requestID, listened && last);
    }
    return delivered;
}

// Handles replies. When no record was delivered the callback still gets one call, with a null
// record and the information record if there is one, so the application learns that its request
// was answered.
template <uint32_t Tid>
void CQrvcUserApiImpl::DispatchRsp(CQRVCPackage* package, WORD /*topicID*/, TRspCallback<Tid> callback,
                                   const char* name) {
    typedef typename TQrvMessage<Tid>::TRecord TRecord;
    const CFieldDescribe& describe = TQrvRecordDescribe<TRecord>::Get();
    const TQRVCHeader* header = package->GetQRVCHeader();
    const int requestID = static_cast<int>(header->GetRequestID());
    CQRVMavoRspInfoField infoRecord;
    CQRVMavoRspInfoField* info = DecodeInfo(package, &infoRecord);
    // A zeroed base lets the first instrument of a new stream through unchanged, since adding 0
    // leaves each byte as it is. It has to happen before DeliverChain rebuilds anything.
    if constexpr (Tid == TID_RspQryInstrument) {
        CQRVMavoFirstPackageField first;
        if (package->GetSingleField(&CQRVMavoFirstPackageFieldDescribe, &first) > 0 &&
            first.IsFirstPackage == '1') {
            memset(static_cast<void*>(&m_PreviousInstrument), 0, sizeof m_PreviousInstrument);
        }
    }
    const bool delivered =
        DeliverChain<TRecord>(package, name, info, requestID, [&](TRecord* record, bool isLast) {
            if constexpr (Tid == TID_RspApiReqLimit) {
                // Flow control takes the limits whether or not anyone listens.
                SetApiReqLimit(record);
            }
            CMavoQrvcUserSpi* spi = GetSpi();
            if (spi == nullptr) {
                return false;
            }
            if constexpr (Tid == TID_RspQryInstrument) {
                RebuildInstrument(record);
            }
            (spi->*callback)(record, info, requestID, isLast);
            return true;
        });
    // Also reached when records were present but nobody listened; the object is asked for again
    // and may have been set meanwhile.
    if (!delivered) {
        CMavoQrvcUserSpi* spi = GetSpi();
        if (spi != nullptr) {
            (spi->*callback)(nullptr, info, requestID, true);
            WriteEmptyReplyLog(name, info, describe, requestID);
        }
    }
}

// Handles notifications, which carry no information record and get no call when the package holds
// no records. Each record is logged before its callback, whether or not anyone listens.
template <uint32_t Tid>
void CQrvcUserApiImpl::DispatchRtn(CQRVCPackage* package, WORD topicID, TRtnCallback<Tid> callback,
                                   const char* name) {
    typedef typename TQrvMessage<Tid>::TRecord TRecord;
    const CFieldDescribe& describe = TQrvRecordDescribe<TRecord>::Get();
    const TQRVCHeader* header = package->GetQRVCHeader();
    const int requestID = static_cast<int>(header->GetRequestID());
    InPackageBrackets(package, topicID, [&]() {
        // Asked once a package: a log opened meanwhile takes the records from the next one.
        const bool logging = m_ResponseLog.IsOpen();
        // Takes the record to decode into, so that market data can reuse a member while the other
        // types use a local.
        const auto deliver = [&](TRecord* record) {
            for (CFieldIterator it = package->GetFieldIterator(&describe); !it.IsEnd(); it.Next()) {
                RetrieveRecord(it, record);
                if constexpr (Tid == TID_RtnDepthMarketData) {
                    // The store keeps its own normalised copy; the callback gets the record as received.
                    StoreDepthMarketData(record, topicID);
                }
                if (logging) {
                    WriteResponseLog(name, nullptr, record, &describe, requestID, true);
                }
                CMavoQrvcUserSpi* spi = GetSpi();
                if (spi != nullptr) {
                    (spi->*callback)(record);
                }
            }
        };
        if constexpr (Tid == TID_RtnDepthMarketData) {
            // The direct way from the store is taken only with the log closed, because the log
            // needs every record decoded. With the log open, spi stays null here and the loop
            // above does the work.
            CMavoQrvcUserSpi* spi = logging ? nullptr : GetSpi();
            if (spi != nullptr && spi->TakesStoredDepthMarketData()) {
                HandleStoredDepthMarketData(package, topicID, spi);
                return;
            }
            // Every member is decoded anew into the one record, so it needs no zeroing per package.
            deliver(&m_ReceivedDepth);
        } else {
            TRecord record;
            deliver(&record);
        }
    });
}

// Handles error notifications: like a reply, but the callback has neither request ID nor last
// flag. The request ID goes only to the log.
template <uint32_t Tid>
void CQrvcUserApiImpl::DispatchErrRtn(CQRVCPackage* package, WORD topicID, TErrRtnCallback<Tid> callback,
                                      const char* name) {
    typedef typename TQrvMessage<Tid>::TRecord TRecord;
    const int requestID = static_cast<int>(package->GetQRVCHeader()->GetRequestID());
    InPackageBrackets(package, topicID, [&]() {
        CQRVMavoRspInfoField infoRecord;
        CQRVMavoRspInfoField* info = DecodeInfo(package, &infoRecord);
        const bool delivered =
            DeliverChain<TRecord>(package, name, info, requestID, [&](TRecord* record, bool /*isLast*/) {
                CMavoQrvcUserSpi* spi = GetSpi();
                if (spi == nullptr) {
                    return false;
                }
                (spi->*callback)(record, info);
                return true;
            });
        // A package with an error but no record still reaches the application, with a null record.
        CMavoQrvcUserSpi* spi = GetSpi();
        if (!delivered && spi != nullptr) {
            (spi->*callback)(nullptr, info);
        }
    });
}

// For replies that consist of the information record alone: always one call marked as last, with
// null when the package has none. Nothing is logged.
template <uint32_t Tid>
void CQrvcUserApiImpl::DispatchRspInfo(CQRVCPackage* package, WORD /*topicID*/, TRspInfoCallback callback,
                                       const char* /*name*/) {
    CQRVMavoRspInfoField infoRecord;
    CQRVMavoRspInfoField* info = DecodeInfo(package, &infoRecord);
    CMavoQrvcUserSpi* spi = GetSpi();
    if (spi != nullptr) {
        (spi->*callback)(info, static_cast<int>(package->GetQRVCHeader()->GetRequestID()), true);
    }
}

// The front's instrument-status notifications are not handled: they pass without a trace.
template <>
void CQrvcUserApiImpl::DispatchRtn<TID_RtnInstrumentStatus>(
    CQRVCPackage* /*package*/, WORD /*topicID*/, TRtnCallback<TID_RtnInstrumentStatus> /*callback*/,
    const char* /*name*/) {}

// A certificate reply is joined from its parts and verified before its one callback.
template <>
void CQrvcUserApiImpl::DispatchRsp<TID_RspDSUserCertification>(
    CQRVCPackage* package, WORD /*topicID*/, TRspCallback<TID_RspDSUserCertification> /*callback*/,
    const char* /*name*/) {
    HandleDSUserCertification(package);
}

// Stands after the explicit specialisations because its cases instantiate the handlers, and C++
// requires a specialisation to be declared before such a use. The result is 0 for every package,
// including those of unknown type.
int CQrvcUserApiImpl::DispatchPackage(CQRVCPackage* package, WORD topicID) {
    switch (package->GetQRVCHeader()->GetTransactionId()) {
// The list is included with macros that turn each callback into a case: the shape selects the
// handler template and the message supplies the ID, the callback and the log name. Entries of the
// event kind belong to no package and expand to nothing.
#define QRV_USER_SPI_EVENT(name, parameters)
#define QRV_USER_SPI(message, shape)                                                     \
    case TID_##message:                                                                  \
        Dispatch##shape<TID_##message>(package, topicID, &CMavoQrvcUserSpi::On##message, \
                                       "CQrvcUserApiImpl::On" #message);                 \
        break;
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
        // These two have no callback in the list and go to handlers of their own.
        case TID_RtnDissemination:
            HandleDissemination(package);
            break;
        case TID_RtnDepthMarketDataDelta:
            HandleDepthMarketDataDelta(package, topicID);
            break;
        default:
            break;
    }
    return 0;
}
