// The member copies of the conversions into exported records: texts bounded by the narrower width, and the
// bytes between the members zeroed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/FixedText.h"

namespace kesto_md {

// A source text of the narrower width or longer arrives as its first that many bytes, with no NUL when
// that fills the target; a shorter one is NUL-terminated and the rest of the target zero. The source is
// read no further than its member (from the wire, or from the application, it may lack a NUL).
template <size_t SourceWidth, size_t TargetWidth>
__attribute__((always_inline)) inline void CopyText(char (&to)[TargetWidth], const char* from) {
    dravo_vbn::CopyFixedText<std::min(TargetWidth, SourceWidth), TargetWidth>(to, from);
}

// Zeroes the target's bytes from the end of what is written so far up to the next member, then counts
// that member as written. Each member is written whole, so every byte of the record ends up written once
// whatever the order of the members; the offsets are constants and the zeroing folds into fixed stores.
__attribute__((always_inline)) inline void ZeroUpTo(char* record, size_t* written, size_t offset,
                                                    size_t size) {
    if (offset > *written) {
        memset(record + *written, 0, offset - *written);
    }
    *written = std::max(*written, offset + size);
}

}  // namespace kesto_md
