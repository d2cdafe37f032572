/*
 * Checks the Base64 and MD5 helpers against the base64 and md5sum command-line tools. Each
 * comparison writes generated bytes to a temporary file, runs the tool on it and compares the
 * captured output with what the helper makes of the same bytes in memory. The other cases use
 * literal expectations for empty, malformed, negative-length and null input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/Base64.h"
#include "crypt/CryptTestSupport.h"
#include "crypt/Md5Digest.h"

using crypt_test::CTempDir;
using crypt_test::ReadFile;
using crypt_test::RunTool;
using crypt_test::WriteFile;

namespace {

// 151 is odd, so the sequence 7, 158, 53 and so on takes all 256 byte values before it repeats.
// Data of 256 bytes or more therefore holds a zero byte and bytes above 0x7f.
std::string PatternBytes(int length) {
    std::string bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 151 + 7) & 0xff);
    }
    return bytes;
}

std::string Hex(const unsigned char* bytes, int count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

// Every length from 0 to 300 covers each padding case and several 76-column line lengths a line-breaking
// encoder would have split.
TEST(Base64, MatchesCoreutilsBothWaysForLengthsUpTo300) {
    CTempDir dir;
    for (int length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        std::string data = PatternBytes(length);
        WriteFile(dir.Path("data"), data);
        // -w0 turns off wrapping and the final newline, so the output can be compared without
        // trimming.
        ASSERT_EQ(0, RunTool({"base64", "-w0", dir.Path("data")}, dir.Path("text")));
        std::string expected = ReadFile(dir.Path("text"));

        std::string text;
        ASSERT_TRUE(dravo_vbn::Base64EncodeText(data.data(), length, text));
        EXPECT_EQ(expected, text);

        std::string buffer;
        int decoded =
            dravo_vbn::Base64DecodeText(expected.c_str(), static_cast<int>(expected.size()), buffer);
        ASSERT_EQ(length, decoded);
        // The buffer is as long as the text, and only the return value tells how much of it is
        // data: for length 1 the text has 4 characters, decoded is 1 and 3 zero bytes follow.
        ASSERT_EQ(expected.size(), buffer.size());
        EXPECT_EQ(data, buffer.substr(0, length));
        EXPECT_EQ(std::string(buffer.size() - length, '\0'), buffer.substr(length));
        EXPECT_EQ('\0', buffer.c_str()[buffer.size()]);
    }
}

TEST(Base64, DecodeEdgeCases) {
    std::string buffer = "stale";
    EXPECT_EQ(0, dravo_vbn::Base64DecodeText("", 0, buffer));
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ('\0', buffer.c_str()[0]);

    // Only the given length is read, so a longer text decodes its first group alone.
    EXPECT_EQ(3, dravo_vbn::Base64DecodeText("QUJDREVG", 4, buffer));
    EXPECT_EQ(std::string("ABC\0", 4), buffer);

    // Text that is not base64 decodes to nothing, with a zeroed buffer of its length.
    EXPECT_EQ(0, dravo_vbn::Base64DecodeText("QU*D", 4, buffer));
    EXPECT_EQ(std::string(4, '\0'), buffer);

    EXPECT_EQ(-1, dravo_vbn::Base64DecodeText("QUJD", -1, buffer));
    EXPECT_EQ(-1, dravo_vbn::Base64DecodeText(nullptr, 4, buffer));
}

TEST(Base64, EncodesAKeyBlockOnOneLine) {
    std::string data = PatternBytes(256);
    std::string text;
    ASSERT_TRUE(dravo_vbn::Base64EncodeText(data.data(), 256, text));
    // 256 bytes make 85 full groups of 3 with one byte left over, so 86 groups of 4 characters:
    // 344.
    EXPECT_EQ(344u, text.size());
    EXPECT_EQ(std::string::npos, text.find('\n'));
    EXPECT_FALSE(dravo_vbn::Base64EncodeText(data.data(), -1, text));
}

TEST(Md5, MatchesCoreutils) {
    CTempDir dir;
    // MD5 padding adds at least one byte and an 8-byte length: 55 bytes still fit one 64-byte
    // block, while 56 need a second.
    for (int length : {0, 1, 3, 55, 56, 63, 64, 65, 1000}) {
        SCOPED_TRACE(length);
        std::string data = PatternBytes(length);
        WriteFile(dir.Path("data"), data);
        ASSERT_EQ(0, RunTool({"md5sum", dir.Path("data")}, dir.Path("sum")));
        unsigned char digest[16];
        ASSERT_EQ(0, dravo_vbn::Md5Digest(data.data(), length, digest));
        // md5sum prints the file name after the 32 digits.
        EXPECT_EQ(ReadFile(dir.Path("sum")).substr(0, 32), Hex(digest, 16));
    }
    unsigned char digest[16];
    EXPECT_EQ(-1, dravo_vbn::Md5Digest("abc", -1, digest));
}
