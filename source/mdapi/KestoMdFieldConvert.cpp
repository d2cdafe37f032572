#include "mdapi/KestoMdFieldConvert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "platform/FixedText.h"

namespace {

// A source text of the narrower width or longer arrives as its first that many bytes, with no NUL when
// that fills the target; a shorter one is NUL-terminated and the rest of the target zero. The source is
// read no further than its member (from the wire, or from the application, it may lack a NUL).
template <size_t TargetWidth, size_t SourceWidth>
__attribute__((always_inline)) inline void CopyText(char (&to)[TargetWidth],
                                                    const char (&from)[SourceWidth]) {
    dravo_vbn::CopyFixedText<std::min(TargetWidth, SourceWidth), TargetWidth>(to, from);
}

// Zeroes the target's bytes from the end of what is written so far up to the next member, then counts
// that member as written. Each member is written whole, so every byte of the record ends up written once
// whatever the order of the members; the offsets are constants and the zeroing folds into fixed stores.
inline void ZeroUpTo(char* record, size_t* written, size_t offset, size_t size) {
    if (offset > *written) {
        memset(record + *written, 0, offset - *written);
    }
    *written = std::max(*written, offset + size);
}

}  // namespace

#define KESTO_MD_CONVERT_BEGIN(target, source)                                                  \
    void ConvertRecord(const source& from, target* to) {                                        \
        static_assert(std::is_trivially_copyable<target>::value, #target " is a plain record"); \
        typedef target TTarget;                                                                 \
        char* const bytes = reinterpret_cast<char*>(to);                                        \
        size_t written = 0;
#define KESTO_MD_TEXT(targetMember, sourceMember)                                              \
    ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(TTarget::targetMember)); \
    CopyText(to->targetMember, from.sourceMember);
#define KESTO_MD_NUMBER(targetMember, sourceMember)                                             \
    static_assert(std::is_same<decltype(to->targetMember), decltype(from.sourceMember)>::value, \
                  #targetMember " keeps its type");                                             \
    ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(TTarget::targetMember));  \
    to->targetMember = from.sourceMember;
#define KESTO_MD_CONVERT_END(target, source)       \
    ZeroUpTo(bytes, &written, sizeof(TTarget), 0); \
    }
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END
