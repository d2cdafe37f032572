#include "platform/FixedText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Texts of every length up to Count and beyond, with non-zero bytes after the NUL, copied into a target
// full of other bytes. The source is a heap block of exactly Count bytes, so that the address sanitizer
// sees any read past it.
template <size_t Count, size_t Width>
void CheckEveryLength(std::mt19937* random) {
    std::uniform_int_distribution<int> byte(1, 255);
    for (size_t length = 0; length <= Count; length++) {
        for (int round = 0; round < 20; round++) {
            std::unique_ptr<char[]> source(new char[Count]);
            for (size_t i = 0; i < Count; i++) {
                source[i] = static_cast<char>(byte(*random));
            }
            if (length < Count) {
                source[length] = '\0';
            }
            std::string expected(Width, '\0');
            memcpy(&expected[0], source.get(), length);
            std::string target(Width, '\x5a');
            dravo_vbn::CopyFixedText<Count, Width>(&target[0], source.get());
            ASSERT_EQ(target, expected) << "Count " << Count << ", Width " << Width << ", length " << length;
        }
    }
}

TEST(FixedText, CopiesTheCharactersBeforeTheNulAndZeroesTheRest) {
    std::mt19937 random(21);
    // Widths of the records' texts (whole words, a word and a tail, less than a word) and narrower
    // targets' counts.
    CheckEveryLength<8, 9>(&random);
    CheckEveryLength<9, 9>(&random);
    CheckEveryLength<9, 11>(&random);
    CheckEveryLength<17, 17>(&random);
    CheckEveryLength<40, 41>(&random);
    CheckEveryLength<31, 31>(&random);
    CheckEveryLength<30, 31>(&random);
    CheckEveryLength<10, 11>(&random);
    CheckEveryLength<80, 81>(&random);
    CheckEveryLength<16, 16>(&random);
    CheckEveryLength<5, 9>(&random);
    CheckEveryLength<1, 2>(&random);
}

}  // namespace
