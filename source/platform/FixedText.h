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
// bytes. from is read no further than Count bytes; the two do not overlap.
// Inline always: with the widths known, the target is cleared by a few fixed stores and the words unroll
// into fixed loads and stores, of which the word that holds the NUL is the last, so a short text costs a
// word or two.
template <size_t Count, size_t Width>
__attribute__((always_inline)) inline void CopyFixedText(char* to, const char* from) {
    static_assert(Count <= Width, "the characters fit the target");
    constexpr size_t kWord = sizeof(uint64_t);
    constexpr size_t kTail = Count % kWord;
    memset(to, 0, Width);
#pragma GCC unroll 16
    for (size_t i = 0; i + kWord <= Count; i += kWord) {
        uint64_t word;
        memcpy(&word, from + i, sizeof word);
        const uint64_t before = BytesBeforeNul(word);
        word &= before;
        memcpy(to + i, &word, sizeof word);
        if (before != ~uint64_t(0)) {
            return;
        }
    }
    if constexpr (kTail == 1 && Count > kWord) {
        // No NUL before it: the last character is the byte as it is, or the NUL that ends the text.
        to[Count - 1] = from[Count - 1];
    } else if constexpr (kTail != 0 && Count >= kWord) {
        // The last word of the characters, read again from its start: the tail sits in its high bytes.
        uint64_t word;
        memcpy(&word, from + Count - kWord, sizeof word);
        word >>= 8 * (kWord - kTail);
        word &= BytesBeforeNul(word);
        memcpy(to + Count - kTail, &word, kTail);
    } else if constexpr (kTail != 0) {
        for (size_t i = 0; i < Count && from[i] != '\0'; i++) {
            to[i] = from[i];
        }
    }
}

}  // namespace dravo_vbn
