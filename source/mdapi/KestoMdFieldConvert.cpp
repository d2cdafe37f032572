/*
 * Generates one ConvertRecord function for each pair of record types by expanding the shared
 * member list with the macros below. Each function walks the target once, zeroing gaps and copying
 * members, while written tracks how far the target is filled.
 */
#include "mdapi/KestoMdFieldConvert.h"

#include <cstddef>
#include <type_traits>

#include "mdapi/KestoMdFieldCopy.h"

using kesto_md::CopyText;
using kesto_md::ZeroUpTo;

// The target must be trivially copyable because its gaps are zeroed through a raw byte pointer.
#define KESTO_MD_CONVERT_BEGIN(target, source)                                                  \
    void ConvertRecord(const source& from, target* to) {                                        \
        static_assert(std::is_trivially_copyable<target>::value, #target " is a plain record"); \
        typedef target TTarget;                                                                 \
        char* const bytes = reinterpret_cast<char*>(to);                                        \
        size_t written = 0;
#define KESTO_MD_TEXT(targetMember, sourceMember)                                              \
    ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(TTarget::targetMember)); \
    CopyText<sizeof(from.sourceMember)>(to->targetMember, from.sourceMember);
// Requiring identical types stops an assignment from silently narrowing or converting a number.
#define KESTO_MD_NUMBER(targetMember, sourceMember)                                             \
    static_assert(std::is_same<decltype(to->targetMember), decltype(from.sourceMember)>::value, \
                  #targetMember " keeps its type");                                             \
    ZeroUpTo(bytes, &written, offsetof(TTarget, targetMember), sizeof(TTarget::targetMember));  \
    to->targetMember = from.sourceMember;
// A member of size 0 at the record's end zeroes the tail: with written at 60 in a 64-byte record,
// bytes 60 to 63.
#define KESTO_MD_CONVERT_END(target, source)       \
    ZeroUpTo(bytes, &written, sizeof(TTarget), 0); \
    }
#include "mdapi/KestoMdFieldConvert.def"
#undef KESTO_MD_CONVERT_BEGIN
#undef KESTO_MD_TEXT
#undef KESTO_MD_NUMBER
#undef KESTO_MD_CONVERT_END
