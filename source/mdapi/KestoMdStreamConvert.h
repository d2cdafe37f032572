// Exported records filled straight from a received record's stream form, byte for byte as ConvertRecord
// fills them from the record decoded: numbers as received, and texts as received, taken from the store's
// normalised copy where that holds the same bytes.
#pragma once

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

}  // namespace kesto_md

// to as ConvertRecord(decoded, to) fills it, where decoded is the record that stream, a whole stream form,
// decodes into and stored the store's normalised copy of decoded.
template <class TTarget, class TSource>
void ConvertFromStream(const char* stream, const TSource& stored, TTarget* to) {
    typedef typename TQrvFieldDecoder<TSource>::TStream TStream;
    char* const bytes = reinterpret_cast<char*>(to);
    size_t written = 0;
#define KESTO_MD_CONVERT_BEGIN(target, source) \
    if constexpr (std::is_same<TTarget, target>::value && std::is_same<TSource, source>::value) {
#define KESTO_MD_TEXT(targetMember, sourceMember)                                                   \
    kesto_md::ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(to->targetMember)); \
    kesto_md::CopyReceivedText<sizeof(stored.sourceMember)>(to->targetMember, stored.sourceMember,  \
                                                            stream + offsetof(TStream, sourceMember));
#define KESTO_MD_NUMBER(targetMember, sourceMember)                                                 \
    kesto_md::ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(to->targetMember)); \
    to->targetMember =                                                                              \
        qrv_stream::Value<decltype(stored.sourceMember)>(stream + offsetof(TStream, sourceMember));
#define KESTO_MD_CONVERT_END(target, source)                 \
    kesto_md::ZeroUpTo(bytes, &written, sizeof(TTarget), 0); \
    }
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END
}
