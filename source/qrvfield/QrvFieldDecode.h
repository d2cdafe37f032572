// Straight-line decoders of the stream forms of the current field types, generated from the definitions:
// every member is read at a stream offset fixed at compile time, to the same bytes as the descriptor's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "datastruct/FieldIterator.h"
#include "platform/ByteOrder.h"
#include "qrvfield/QrvData.h"

namespace qrv_stream {

// The stream form of each type as a record of byte arrays, so offsetof gives a member's stream offset.
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) struct type {
#define QRV_MEMBER(type, name, kind, width, secrecy, initial) char name[width];
#define QRV_FIELD_END(type) \
    }                       \
    ;
#include "qrvfield/QrvData.def"
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END

inline void Decode(char& to, const char* from) {
    to = *from;
}

template <size_t N>
void Decode(char (&to)[N], const char* from) {
    memcpy(to, from, N);
}

inline void Decode(int32_t& to, const char* from) {
    to = static_cast<int32_t>(dravo_vbn::LoadU32BE(from));
}

inline void Decode(double& to, const char* from) {
    const uint64_t bits = dravo_vbn::LoadU64BE(from);
    memcpy(&to, &bits, sizeof to);
}

// A member's value from its stream form, for copies that change it on the way: a text is its bytes there.
template <class TMember>
auto Value(const char* from) {
    if constexpr (std::is_array<TMember>::value) {
        return from;
    } else {
        TMember value;
        Decode(value, from);
        return value;
    }
}

}  // namespace qrv_stream

template <class T>
struct TQrvFieldDecoder;

// Whole: the stream holds every member. Otherwise only the members that lie wholly within its length
// bytes are written; the caller has zeroed the record.
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength)                             \
    template <>                                                                                           \
    struct TQrvFieldDecoder<type> {                                                                       \
        typedef qrv_stream::type TStream;                                                                 \
        static_assert(sizeof(TStream) == (streamLength), "stream form of " #type);                        \
        template <bool Whole>                                                                             \
        __attribute__((always_inline)) static void Decode(type* record, const char* stream, int length) { \
            (void)length;
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)                     \
    if (Whole || static_cast<int>(offsetof(TStream, name) + (width)) <= length) { \
        qrv_stream::Decode(record->name, stream + offsetof(TStream, name));       \
    }
#define QRV_FIELD_END(type) \
    }                       \
    }                       \
    ;
#include "qrvfield/QrvData.def"
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END

// The whole stream form of a depth record decoded as TQrvFieldDecoder decodes it, for any processor and
// for processors with AVX2, whose vector registers take the runs of doubles several at a time: the same
// bytes either way. DecodeWholeDepth chooses once which one runs.
void DecodeWholeDepthPortable(CQRVMavoDepthMarketDataField* record, const char* stream);
void DecodeWholeDepthAvx2(CQRVMavoDepthMarketDataField* record, const char* stream);
void DecodeWholeDepth(CQRVMavoDepthMarketDataField* record, const char* stream);

// The iterator's current field decoded into record as CFieldIterator::Retrieve does with T's descriptor
// as the filter: the same bytes written, the same bytes left, the same result.
template <class T>
int RetrieveStraight(const dravo_vbn::CFieldIterator& it, T* record) {
    const char* data = it.GetFieldData();
    if (data == nullptr) {
        return 0;
    }
    const int length = it.GetFieldLength();
    const int known = it.IsPlainCopy() ? static_cast<int>(sizeof(T))
                                       : static_cast<int>(sizeof(typename TQrvFieldDecoder<T>::TStream));
    if (length < known) {
        memset(static_cast<void*>(record), 0, sizeof(T));
    }
    if (it.IsPlainCopy()) {
        memcpy(static_cast<void*>(record), data, length < known ? length : known);
    } else if (length < known) {
        TQrvFieldDecoder<T>::template Decode<false>(record, data, length);
    } else if constexpr (std::is_same<T, CQRVMavoDepthMarketDataField>::value) {
        DecodeWholeDepth(record, data);
    } else {
        TQrvFieldDecoder<T>::template Decode<true>(record, data, length);
    }
    return known;
}
