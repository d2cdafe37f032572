// Callback interface of the trading system's user API: session events, package brackets and one
// operation per reply and notification; every operation does nothing unless overridden.
#pragma once

#include <cstdint>
#include <type_traits>

#include "qrvfield/QrvData.h"
#include "qrvfield/QrvMessages.h"

class CMavoQrvcUserSpi {
public:
#define QRV_USER_SPI_EVENT(name, parameters) \
    virtual void On##name parameters {}
#define QRV_USER_SPI(message, shape) QRV_USER_SPI_DECLARE_##shape(message)
#define QRV_USER_SPI_DECLARE_Rsp(message) \
    virtual void On##message(TQrvMessage<TID_##message>::TRecord*, CQRVMavoRspInfoField*, int, bool) {}
#define QRV_USER_SPI_DECLARE_Rtn(message) \
    virtual void On##message(TQrvMessage<TID_##message>::TRecord*) {}
#define QRV_USER_SPI_DECLARE_ErrRtn(message) \
    virtual void On##message(TQrvMessage<TID_##message>::TRecord*, CQRVMavoRspInfoField*) {}
#define QRV_USER_SPI_DECLARE_RspInfo(message) \
    virtual void On##message(CQRVMavoRspInfoField*, int, bool) {}
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
#undef QRV_USER_SPI_DECLARE_Rsp
#undef QRV_USER_SPI_DECLARE_Rtn
#undef QRV_USER_SPI_DECLARE_ErrRtn
#undef QRV_USER_SPI_DECLARE_RspInfo

    // True for a callback object that only reads the depth records it is given: it then gets them in the
    // forms the store has them, never copied for it. Full records reach it as OnRtnReceivedDepthMarketData
    // from the one pass that stores them, rebuilt records as OnRtnRebuiltDepthMarketData. Asked once a
    // package.
    virtual bool TakesStoredDepthMarketData() {
        return false;
    }
    // A full record: stream is its whole stream form as received, stored the store's normalised copy of the
    // record it decodes into (each text its characters within its width less one, NUL bytes after).
    virtual void OnRtnReceivedDepthMarketData(const char* /*stream*/,
                                              const CQRVMavoDepthMarketDataField* /*stored*/) {}
    // A record the store rebuilt from a delta, as the store holds it: its InstrumentID in the form of the
    // store's key (its characters, NUL bytes after), every other member as the delta left it.
    virtual void OnRtnRebuiltDepthMarketData(const CQRVMavoDepthMarketDataField* /*rebuilt*/) {}

protected:
    // The user API never owns or deletes its callback object.
    ~CMavoQrvcUserSpi() {}
};

// The shape of each callback against the kind of the message it serves in the message table.
namespace qrv_user_spi_check {

enum { Req, Rsp, Rtn, ErrRtn };

template <uint32_t Tid>
struct TKind;
#define QRV_MESSAGE(name, tid, kind, record, useCount) \
    template <>                                        \
    struct TKind<(tid)> {                              \
        static const int value = (kind);               \
    };
#define QRV_FIELD_USE(name, type, minCount, maxCount)
#include "qrvfield/QrvMessages.def"
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

template <uint32_t Tid>
constexpr bool HasRecord() {
    return !std::is_void<typename TQrvMessage<Tid>::TRecord>::value;
}

#define QRV_USER_SPI_MATCHES_Rsp(message) (TKind<TID_##message>::value == Rsp && HasRecord<TID_##message>())
#define QRV_USER_SPI_MATCHES_RspInfo(message) \
    (TKind<TID_##message>::value == Rsp && !HasRecord<TID_##message>())
#define QRV_USER_SPI_MATCHES_Rtn(message) (TKind<TID_##message>::value == Rtn)
#define QRV_USER_SPI_MATCHES_ErrRtn(message) (TKind<TID_##message>::value == ErrRtn)
#define QRV_USER_SPI_EVENT(name, parameters)
#define QRV_USER_SPI(message, shape) \
    static_assert(QRV_USER_SPI_MATCHES_##shape(message), "callback shape of " #message);
#include "qrvfield/QrvUserSpi.def"
#undef QRV_USER_SPI_EVENT
#undef QRV_USER_SPI
#undef QRV_USER_SPI_MATCHES_Rsp
#undef QRV_USER_SPI_MATCHES_RspInfo
#undef QRV_USER_SPI_MATCHES_Rtn
#undef QRV_USER_SPI_MATCHES_ErrRtn

}  // namespace qrv_user_spi_check
