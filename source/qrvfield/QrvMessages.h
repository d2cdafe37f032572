// The TID constants of the QRV protocol's messages and, per TID, the record type it carries.
#pragma once

#include <cstdint>

#include "qrvfield/QrvData.h"

#define QRV_MESSAGE(name, tid, kind, record, useCount) const uint32_t TID_##name = (tid);
#define QRV_FIELD_USE(name, type, minCount, maxCount)
#include "qrvfield/QrvMessages.def"
#undef QRV_MESSAGE
#undef QRV_FIELD_USE

// Record type of a message: the first field type it carries besides CQRVMavoRspInfoField (void when it
// carries nothing else), e.g. TQrvMessage<TID_RspOrderInsert>::TRecord is CQRVMavoInputOrderField.
template <uint32_t Tid>
struct TQrvMessage;

#define QRV_MESSAGE(name, tid, kind, record, useCount) \
    template <>                                        \
    struct TQrvMessage<(tid)> {                        \
        typedef record TRecord;                        \
    };
#define QRV_FIELD_USE(name, type, minCount, maxCount)
#include "qrvfield/QrvMessages.def"
#undef QRV_MESSAGE
#undef QRV_FIELD_USE
