/*
 * Checks that RestoreKeyFile undoes ArrangeKeyFile and that both refuse input outside their size
 * limits. The round trip runs on generated text of several lengths; the refusals also cover a null
 * text and a buffer one byte too small.
 */
#include <gtest/gtest.h>

#include <string>

#include "crypt/KeyFileLayout.h"

namespace {

// Steps of 7 through 26 letters give A, H, O, V, C and so on, repeating every 26 characters. As 64
// is no multiple of 26, swapped neighbouring 64-byte stretches would show. No zero byte occurs, so
// the restored text compares whole as a C string.
std::string PemLike(int length) {
    std::string text(length, '\0');
    for (int i = 0; i < length; ++i) {
        text[i] = static_cast<char>('A' + (i * 7) % 26);
    }
    return text;
}

bool Restore(const std::string& arranged, char* pem, int pemSize) {
    return dravo_vbn::RestoreKeyFile(reinterpret_cast<const unsigned char*>(arranged.data()),
                                     static_cast<int>(arranged.size()), pem, pemSize);
}

}  // namespace

TEST(KeyFileLayout, RestoresWhatItArranged) {
    for (int length : {256, 257, 1675, dravo_vbn::kKeyFileMaxPemLength}) {
        SCOPED_TRACE(length);
        std::string pem = PemLike(length);
        std::string arranged;
        ASSERT_TRUE(dravo_vbn::ArrangeKeyFile(pem.data(), length, arranged));
        // Arranging adds 32 bytes, so 256 become 288.
        EXPECT_EQ(static_cast<size_t>(length + 4 * 8), arranged.size());
        EXPECT_NE(pem.substr(0, 64), arranged.substr(0, 64));

        char restored[dravo_vbn::kKeyFileMaxPemLength + 1];
        ASSERT_TRUE(Restore(arranged, restored, sizeof restored));
        EXPECT_EQ(pem, std::string(restored));
    }
}

TEST(KeyFileLayout, RefusesTextsOutsideTheArrangement) {
    std::string arranged;
    EXPECT_FALSE(dravo_vbn::ArrangeKeyFile(PemLike(255).data(), 255, arranged));
    EXPECT_FALSE(dravo_vbn::ArrangeKeyFile(PemLike(4096).data(), 4096, arranged));
    EXPECT_FALSE(dravo_vbn::ArrangeKeyFile(nullptr, 300, arranged));

    // Too short for the shuffled blocks, and a restored text that would not fit its buffer.
    ASSERT_TRUE(dravo_vbn::ArrangeKeyFile(PemLike(300).data(), 300, arranged));
    char restored[301];
    // The mark shows that a refusal also empties the caller's buffer.
    restored[0] = 'x';
    EXPECT_FALSE(Restore(arranged.substr(0, dravo_vbn::kKeyFileArrangedHead - 1), restored, sizeof restored));
    EXPECT_EQ('\0', restored[0]);
    // 300 characters and the terminator need exactly 301 bytes.
    EXPECT_TRUE(Restore(arranged, restored, 301));
    restored[0] = 'x';
    EXPECT_FALSE(Restore(arranged, restored, 300));
    EXPECT_EQ('\0', restored[0]);
}
