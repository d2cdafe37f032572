#include "mdapi/KestoMdFieldConvert.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// A source text may fill its member without a NUL (from the wire, or from the application): it is read no
// further than its member. A text as wide as the narrower member or wider fills the target without a NUL
// (cutting it shorter would make another identifier); a shorter one ends in NUL bytes.
template <size_t TargetWidth, size_t SourceWidth>
void CopyText(char (&to)[TargetWidth], const char (&from)[SourceWidth]) {
    memcpy(to, from, strnlen(from, std::min(TargetWidth, SourceWidth)));
}

}  // namespace

#define KESTO_MD_CONVERT_BEGIN(target, source)                                                  \
    void ConvertRecord(const source& from, target* to) {                                        \
        static_assert(std::is_trivially_copyable<target>::value, #target " is a plain record"); \
        memset(static_cast<void*>(to), 0, sizeof *to);
#define KESTO_MD_TEXT(targetMember, sourceMember) CopyText(to->targetMember, from.sourceMember);
#define KESTO_MD_NUMBER(targetMember, sourceMember)                                             \
    static_assert(std::is_same<decltype(to->targetMember), decltype(from.sourceMember)>::value, \
                  #targetMember " keeps its type");                                             \
    to->targetMember = from.sourceMember;
#define KESTO_MD_CONVERT_END(target, source) }
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END
