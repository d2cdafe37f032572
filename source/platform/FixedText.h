// Fixed-width texts a word at a time: the characters before the first NUL within a bound, NUL bytes after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dravo_vbn {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first character is a word's low byte");

// All ones over the bytes of word before its first zero byte, zero from there on. The borrow trick
// marks the first zero byte exactly (only bytes after it can be marked falsely).
__attribute__((always_inline)) inline uint64_t BytesBeforeNul(uint64_t word) {
    const uint64_t zeros = (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
    if (zeros == 0) {
        return ~uint64_t(0);
    }
    return (uint64_t(1) << (__builtin_ctzll(zeros) & ~7)) - 1;
}

// to[0, Width) receives the characters of from before its first NUL among from[0, Count), then NUL
// bytes. from is read no further than Count bytes.
// Inline always: with the widths known the words fold into a few fixed loads and stores.
template <size_t Count, size_t Width>
__attribute__((always_inline)) inline void CopyFixedText(char* to, const char* from) {
    static_assert(Count <= Width, "the characters fit the target");
    uint64_t keep = ~uint64_t(0);
    size_t i = 0;
    for (; i + sizeof keep <= Count; i += sizeof keep) {
        uint64_t word;
        memcpy(&word, from + i, sizeof word);
        const uint64_t before = BytesBeforeNul(word & keep);
        word &= keep & before;
        memcpy(to + i, &word, sizeof word);
        keep = before == ~uint64_t(0) ? keep : 0;
    }
    for (; i < Count; i++) {
        const char c = keep != 0 ? from[i] : '\0';
        keep = c != '\0' ? keep : 0;
        to[i] = c;
    }
    memset(to + Count, 0, Width - Count);
}

}  // namespace dravo_vbn
