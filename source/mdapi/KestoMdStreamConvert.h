// Exported records filled from what the store holds, byte for byte as ConvertRecord fills them: from a
// received record's stream form and the store's normalised copy of it, or from a record the store rebuilt
// from a delta, with texts taken as they are where the store keeps them in a form that holds the same bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "KestoQrvcMdApiStruct.h"
#include "mdapi/KestoMdFieldCopy.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvFieldDecode.h"

namespace kesto_md {

// A received text as CopyText gives it. The stored copy keeps a text's characters before its NUL within
// its width less one and NUL bytes after: a narrower target takes its first bytes as they are, and one
// of the same width all but the last, which only a text filling the width less one may carry.
template <size_t SourceWidth, size_t TargetWidth>
__attribute__((always_inline)) inline void CopyReceivedText(char (&to)[TargetWidth], const char* stored,
                                                            const char* received) {
    if constexpr (TargetWidth < SourceWidth) {
        memcpy(to, stored, TargetWidth);
    } else if constexpr (TargetWidth == SourceWidth && TargetWidth >= 2) {
        memcpy(to, stored, TargetWidth - 1);
        to[TargetWidth - 1] = stored[TargetWidth - 2] != '\0' ? received[TargetWidth - 1] : '\0';
    } else {
        CopyText<SourceWidth>(to, received);
    }
}

// A text in the form of a store's key, its characters and NUL bytes after them, as CopyText gives it: its
// first bytes.
template <size_t SourceWidth, size_t TargetWidth>
__attribute__((always_inline)) inline void CopyKeyText(char (&to)[TargetWidth], const char* from) {
    constexpr size_t kCopied = std::min(SourceWidth, TargetWidth);
    memcpy(to, from, kCopied);
    memset(to + kCopied, 0, TargetWidth - kCopied);
}

// to filled member by member as ConvertRecord fills it from a TRecord, each member read through source:
// source.Text<record offset, stream offset, width>(target member) copies a text and
// source.Number<type, record offset, stream offset>() gives a number.
template <class TTarget, class TRecord, class TSource>
__attribute__((always_inline)) inline void ConvertMembers(const TSource& source, TTarget* to) {
    typedef typename TQrvFieldDecoder<TRecord>::TStream TStream;
    char* const bytes = reinterpret_cast<char*>(to);
    size_t written = 0;
#define KESTO_MD_CONVERT_BEGIN(target, sourceType) \
    if constexpr (std::is_same<TTarget, target>::value && std::is_same<TRecord, sourceType>::value) {
#define KESTO_MD_TEXT(targetMember, sourceMember)                                                   \
    kesto_md::ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(to->targetMember)); \
    source.template Text<offsetof(TRecord, sourceMember), offsetof(TStream, sourceMember),          \
                         sizeof(TRecord::sourceMember)>(to->targetMember);
#define KESTO_MD_NUMBER(targetMember, sourceMember)                                                 \
    kesto_md::ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(to->targetMember)); \
    to->targetMember =                                                                              \
        source.template Number<decltype(TRecord::sourceMember), offsetof(TRecord, sourceMember),    \
                               offsetof(TStream, sourceMember)>();
#define KESTO_MD_CONVERT_END(target, sourceType)             \
    kesto_md::ZeroUpTo(bytes, &written, sizeof(TTarget), 0); \
    }
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END
}

// A record's whole stream form, with the store's normalised copy of the record it decodes into.
template <class TRecord>
struct TStreamWithStored {
    const char* Stream;
    const TRecord& Stored;
    template <size_t Offset, size_t StreamOffset, size_t Width, size_t TargetWidth>
    __attribute__((always_inline)) void Text(char (&to)[TargetWidth]) const {
        CopyReceivedText<Width>(to, reinterpret_cast<const char*>(&Stored) + Offset, Stream + StreamOffset);
    }
    template <class T, size_t Offset, size_t StreamOffset>
    __attribute__((always_inline)) T Number() const {
        return qrv_stream::Value<T>(Stream + StreamOffset);
    }
};

// A record the store rebuilt from a delta: its InstrumentID in its key's form, every other text as the delta
// left it.
template <class TRecord>
struct TRebuilt {
    const TRecord& Record;
    template <size_t Offset, size_t StreamOffset, size_t Width, size_t TargetWidth>
    __attribute__((always_inline)) void Text(char (&to)[TargetWidth]) const {
        const char* from = reinterpret_cast<const char*>(&Record) + Offset;
        if constexpr (Offset == offsetof(TRecord, InstrumentID)) {
            CopyKeyText<Width>(to, from);
        } else {
            CopyText<Width>(to, from);
        }
    }
    template <class T, size_t Offset, size_t StreamOffset>
    __attribute__((always_inline)) T Number() const {
        T value;
        memcpy(&value, reinterpret_cast<const char*>(&Record) + Offset, sizeof value);
        return value;
    }
};

}  // namespace kesto_md

// to as ConvertRecord(decoded, to) fills it, where decoded is the record that stream, a whole stream form,
// decodes into and stored the store's normalised copy of decoded. Inline in the adapter's callback, where it
// runs once a record.
template <class TTarget, class TSource>
__attribute__((always_inline)) inline void ConvertFromStream(const char* stream, const TSource& stored,
                                                             TTarget* to) {
    kesto_md::ConvertMembers<TTarget, TSource>(kesto_md::TStreamWithStored<TSource>{stream, stored}, to);
}

// to as ConvertRecord(rebuilt, to) fills it, where rebuilt is a record the store rebuilt from a delta.
template <class TTarget, class TSource>
__attribute__((always_inline)) inline void ConvertRebuilt(const TSource& rebuilt, TTarget* to) {
    kesto_md::ConvertMembers<TTarget, TSource>(kesto_md::TRebuilt<TSource>{rebuilt}, to);
}
