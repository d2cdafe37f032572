/*
 * Checks MD5 digests and hex encoding against fixed expected strings. Digests come out of CMD5 as
 * 16 raw bytes and pass through Hex to become comparable text, while GetMD5Hex writes its text
 * straight into the caller's buffer. The encoder is also tested alone for its size and length
 * rules.
 */
#include "datastruct/MD5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "datastruct/HexEncoder.h"

namespace dravo_vbn {
namespace {

std::string Hex(const char* digest) {
    char out[33];
    CHexEncoder hex;
    // 16 bytes give 32 digits plus the NUL, which fills out exactly.
    EXPECT_TRUE(hex.Encode(out, sizeof out, digest, 16));
    return out;
}

// "abc...zabc..." of n letters.
std::string Letters(int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        s += static_cast<char>('a' + i % 26);
    }
    return s;
}

// Lengths around the padding boundaries; digests from an independent MD5 (python3 hashlib).
TEST(MD5, KnownDigestsAtPaddingBoundaries) {
    struct Case {
        int length;
        const char* digest;
    };
    const Case cases[] = {
        {0, "d41d8cd98f00b204e9800998ecf8427e"},    {55, "0d7ae056b2f015cd7dc67494efd658f1"},
        {56, "31fcfb5165169eb55898e7e4cf34d19a"},   {63, "1b30c0670c15e7da3c2ba7bce77ebe99"},
        {64, "a2eaf6295c32adc403865fd96a2f182b"},   {65, "eba2cce0ca8df47e62414a736b3105a2"},
        {1000, "303fb697b589019cb3edba04b794e575"},
    };
    for (const Case& c : cases) {
        std::string data = Letters(c.length);
        CMD5 whole(data.data(), c.length);
        EXPECT_EQ(Hex(whole.Final()), c.digest) << c.length;
        // The same bytes absorbed in uneven pieces.
        CMD5 pieces(data.data(), c.length / 3);
        // Length 64 is fed as 21, 1 and 42 bytes, so input is split off the block boundary; length
        // 0 makes every piece empty.
        pieces.Update(data.data() + c.length / 3, 1 < c.length ? 1 : 0);
        int done = c.length / 3 + (1 < c.length ? 1 : 0);
        pieces.Update(data.data() + done, c.length - done);
        EXPECT_EQ(Hex(pieces.Final()), c.digest) << c.length;
    }
}

TEST(MD5, RfcSuiteTexts) {
    CMD5 message("message digest", -1);
    EXPECT_EQ(Hex(message.Final()), "f96b697d7cb7938d525a2f31aaf161d0");
    CMD5 digits("12345678901234567890123456789012345678901234567890123456789012345678901234567890", -1);
    EXPECT_EQ(Hex(digits.Final()), "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(MD5, FinalIsCachedUntilTheNextUpdate) {
    CMD5 md5("a", -1);
    const char* first = md5.Final();
    EXPECT_EQ(Hex(first), "0cc175b9c0f1b6a831c399e269772661");
    // Compares pointers, not text: a second Final returns the same buffer.
    EXPECT_EQ(md5.Final(), first);
    // Absorbing goes on from the state before Final, so "a" followed by "bc" must give the digest
    // of "abc".
    md5.Update("bc", -1);
    EXPECT_EQ(Hex(md5.Final()), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5, HexOfUpToFourTexts) {
    char out[33];
    ASSERT_TRUE(GetMD5Hex(out, "abc", nullptr, nullptr, nullptr));
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_TRUE(GetMD5Hex(out, "a", "b", "c", nullptr));
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    // A null between texts is skipped and does not end the list; only a null first text makes the
    // call fail.
    ASSERT_TRUE(GetMD5Hex(out, "a", nullptr, "b", "c"));
    EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_FALSE(GetMD5Hex(out, nullptr, "a", nullptr, nullptr));
}

TEST(HexEncoder, OutputMustHoldDigitsAndNul) {
    const char data[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, static_cast<char>(0xff)};
    char out[40];
    memset(out, 'X', sizeof out);
    CHexEncoder hex;
    // One byte short of the 33 needed: the call fails and the first byte of out stays as it was.
    EXPECT_FALSE(hex.Encode(out, 32, data, 16));
    EXPECT_EQ(out[0], 'X');
    EXPECT_TRUE(hex.Encode(out, 33, data, 16));
    EXPECT_STREQ(out, "000102030405060708090a0b0c0d0eff");
    EXPECT_EQ(hex.EncodedLength(data, 16), 33);
    // Length -1 measures the data up to its NUL: 2 bytes, so 4 digits and the NUL need 5. Any
    // other negative length, such as -2 below, is refused.
    EXPECT_TRUE(hex.Encode(out, 5, "\x12\xab", -1));
    EXPECT_STREQ(out, "12ab");
    EXPECT_EQ(hex.EncodedLength("\x12\xab", -1), 5);
    EXPECT_FALSE(hex.Encode(out, 40, data, -2));
}

}  // namespace
}  // namespace dravo_vbn
