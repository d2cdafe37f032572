// The descriptor of each record type, found from the type at compile time, so that code generic over
// messages names the descriptor of the very type it decodes or sends.
#pragma once

#include "qrvfield/QrvData.h"

template <class TRecord>
struct TQrvRecordDescribe;

#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) \
    template <>                                                               \
    struct TQrvRecordDescribe<type> {                                         \
        static ::dravo_vbn::CFieldDescribe& Get() { return type##Describe; }  \
    };
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)
#define QRV_FIELD_END(type)
#include "qrvfield/QrvData.def"
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END
