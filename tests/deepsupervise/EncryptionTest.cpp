/*
 * Tests the encryption engine directly, below the public API. A record becomes text with '@'
 * between its fields, the text is encrypted in blocks with the registered source key, and the
 * blocks become base64. A 16-character check code and a short key info suffix can then be
 * appended, and checking takes them off again from the end. A source key has to be registered
 * before anything is encrypted, whereas the check code and the suffix work without one. Most size
 * tests sit on either side of a limit, because each output also needs a terminator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypt/Base64.h"
#include "crypt/RsaCipher.h"
#include "deepsupervise/DeepSuperviseImpl.h"
#include "deepsupervise/KeyInfoSuffix.h"
#include "deepsupervise/SupervisionTestSupport.h"
#include "support/CapturedStdout.h"

using namespace dravo_deep_supervise;
using ds_test::DecryptBase64Blocks;
using ds_test::FirstKey;

namespace {

const std::string kPrefix = "CDeepSuperviseImpl::dravo_deep_supervise::CDeepSuperviseImpl::";

// Copies a text into a fixed-width member and clears the rest. The strict comparison keeps one
// byte for the terminator; a text that is too long fails the test and leaves the member untouched.
template <size_t N>
void Set(char (&member)[N], const std::string& text) {
    ASSERT_LT(text.size(), N);
    memset(member, 0, N);
    memcpy(member, text.data(), text.size());
}

// The letters repeat every 23 characters, which divides neither 245 nor 256, so chunks that were
// swapped or repeated would show. The second 245-byte chunk, for example, starts at 'P' and not at
// 'A'.
std::string Pattern(int length) {
    std::string data(length, '\0');
    for (int i = 0; i < length; ++i) {
        data[i] = static_cast<char>('A' + i % 23);
    }
    return data;
}

// A record with a fixed time, so that its whole serialised text can be compared with the constant
// below.
TDSOfflineInfo SampleOffline() {
    TDSOfflineInfo record = {};
    record.RecordKind = '6';
    Set(record.CollectTime, "2024-05-06 07:08:09");
    Set(record.InvestorTel, "13800000000");
    Set(record.InvestorID, "INV01");
    record.EndMark = '2';
    return record;
}
const char kSampleOfflineText[] = "6@2024-05-06 07:08:09@13800000000@INV01@2";

// An additional record whose serialised text has exactly length characters (12 to 284).
TDSAdditionalInfo AdditionalOfLength(int length) {
    TDSAdditionalInfo record = {};
    record.LayoutFlag = 1;
    record.ExceptionFlag = '0';
    record.FlagD = 'F';
    int rest = length - 12;  // '0', 'F' and ten separators
    // Takes as much of the remaining length as the member holds, leaving its last byte zero as
    // terminator. The count is captured by reference, so each call goes on where the one before
    // stopped, and once it reaches zero the later members stay empty.
    auto fill = [&rest](char* member, int width) {
        int count = std::min(rest, width - 1);
        memset(member, 'd', count);
        rest -= count;
    };
    fill(record.DataC, sizeof record.DataC);
    fill(record.TerminalPubNetIP, sizeof record.TerminalPubNetIP);
    fill(record.AddressC, sizeof record.AddressC);
    fill(record.RelayID, sizeof record.RelayID);
    fill(record.AppID, sizeof record.AppID);
    fill(record.TerminalLoginTime, sizeof record.TerminalLoginTime);
    // Fails if the requested length is more than the six members can hold together.
    EXPECT_EQ(0, rest);
    return record;
}

// Every test starts from a new engine that already holds the first key with type '1'. Tests that
// need no key, or another type, make their own engine instead.
class EncryptionTest : public ::testing::Test {
protected:
    void SetUp() override { Register('1'); }

    void Register(char type) {
        TDSSourcePubKey key = ds_test::SourcePubKey(FirstKey().publicPem, type);
        ASSERT_EQ(0, m_engine.RegisterSourcePubKey(&key));
    }

    std::string Encrypt(const std::string& data, char type, int outSize, int* result) {
        // The buffer has at least one character, so that taking the address of its first one is
        // valid even when the size passed on is zero.
        std::string out(outSize > 0 ? outSize : 1, '\0');
        int outLen = -1;
        *result = m_engine.EncryptData(data.data(), static_cast<int>(data.size()),
                                       static_cast<DS_ENCRYPT_TYPE>(type), &out[0], outSize, &outLen);
        // A refusal gives an empty string, but so does encrypting empty data, so callers must look
        // at the result code.
        return *result == 0 ? out.substr(0, outLen) : std::string();
    }

    CDeepSuperviseImpl m_engine;
};

}  // namespace

TEST_F(EncryptionTest, DataGoesIn245ByteChunksOf256ByteBlocks) {
    for (int length : {0, 1, 245, 246, 490, 491}) {
        std::string data = Pattern(length);
        // Rounds up to whole chunks: 245 gives 489 / 245 = 1, 246 gives 490 / 245 = 2, and empty
        // data gives 0 blocks. PKCS#1 v1.5 padding takes at least 11 of the 256 bytes, which
        // leaves 245 for data.
        int blocks = (length + 244) / 245;
        int result = 0;
        // The size must exceed the cipher by one byte, though the cipher is binary; exactly blocks
        // * 256 is refused.
        std::string cipher = Encrypt(data, '1', blocks * 256 + 1, &result);
        ASSERT_EQ(0, result) << length;
        ASSERT_EQ(static_cast<size_t>(blocks * 256), cipher.size());
        std::string plain;
        for (int i = 0; i < blocks; ++i) {
            unsigned char block[256];
            int got = dravo_vbn::RsaPrivateDecryptTyped(
                reinterpret_cast<const unsigned char*>(cipher.data()) + 256 * i, 256,
                FirstKey().privatePem.c_str(), block, 256, '1');
            // Every block but the last returns 245 bytes and the last returns the rest, so a
            // length of 246 gives 245 and then 1.
            ASSERT_EQ(std::min(245, length - 245 * i), got);
            plain.append(reinterpret_cast<char*>(block), got);
        }
        EXPECT_EQ(data, plain);
    }
}

TEST_F(EncryptionTest, DataRefusals) {
    int result = 0;
    testing::internal::CaptureStdout();
    // Two blocks need exactly 512 bytes, and that is not enough because one spare byte is
    // demanded.
    Encrypt(Pattern(246), '1', 512, &result);
    EXPECT_EQ(-2, result);
    // '5' is refused as an unknown type, with its character code 53 in the message. The two cases
    // after it are known types, and there the RSA step itself refuses the data length.
    Encrypt(Pattern(10), '5', 512, &result);
    EXPECT_EQ(-1, result);
    Encrypt(Pattern(215), '2', 512, &result);  // beyond OAEP's 214 bytes
    EXPECT_EQ(-1, result);
    Encrypt(Pattern(1), '4', 512, &result);  // raw RSA needs a whole block
    EXPECT_EQ(-1, result);
    EXPECT_EQ(kPrefix + "EncryptData, outbufLen is not bigger enough !\n" + kPrefix +
                  "EncryptData, encrypt type[53] not support !\n" + kPrefix +
                  "EncryptData, public_encrypt failed !\n" + kPrefix +
                  "EncryptData, public_encrypt failed !\n",
              dravo_vbn::test::CapturedStdout());

    // The longest data that OAEP takes in one block succeeds, the counterpart of the 215 bytes
    // refused above.
    std::string oaep = Encrypt(Pattern(214), '2', 257, &result);
    ASSERT_EQ(0, result);
    std::string base64;
    ASSERT_TRUE(dravo_vbn::Base64EncodeText(oaep.data(), 256, base64));
    EXPECT_EQ(Pattern(214), DecryptBase64Blocks(base64, FirstKey().privatePem, '2'));
    std::string sslv23 = Encrypt(Pattern(200), '3', 257, &result);
    ASSERT_EQ(0, result);
    ASSERT_TRUE(dravo_vbn::Base64EncodeText(sslv23.data(), 256, base64));
    EXPECT_EQ(Pattern(200), DecryptBase64Blocks(base64, FirstKey().privatePem, '3'));
}

TEST(EncryptionNoKeyTest, EveryEncryptionNeedsARegisteredKey) {
    CDeepSuperviseImpl engine;
    TDSOfflineInfo offline = SampleOffline();
    char out[1024];
    // The fill makes any write visible, so the last check shows that refused calls leave the whole
    // output buffer as it was.
    memset(out, 'z', sizeof out);
    int outLen = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, engine.EncryptLocalSysInfo(&offline, out, sizeof out, &outLen));
    EXPECT_EQ(-3, engine.EncryptData("a", 1, DS_ENCRYPT_RSA_PKCS1, out, sizeof out, &outLen));
    // The null record is reported with -1 although no key is registered either, so the argument is
    // checked before the key.
    EXPECT_EQ(-1, engine.EncryptOfflineInfo(nullptr, out, sizeof out, &outLen));
    EXPECT_EQ(kPrefix + "EncryptLocalSysInfo, public key is not registerd !\n" + kPrefix +
                  "EncryptData, public key is not registerd !\n" + kPrefix +
                  "EncryptOfflineInfo, input param is NULL !\n",
              dravo_vbn::test::CapturedStdout());
    EXPECT_EQ(std::string(sizeof out, 'z'), std::string(out, sizeof out));
}

TEST_F(EncryptionTest, RecordsRoundTripThroughTheSourceKey) {
    TDSOfflineInfo offline = SampleOffline();
    char out[1024];
    int outLen = 0;
    ASSERT_EQ(0, m_engine.EncryptOfflineInfo(&offline, out, sizeof out, &outLen));
    // One 256-byte block becomes 4 * 86 = 344 base64 characters, as 256 bytes make 86 groups of
    // three, the last one padded.
    ASSERT_EQ(344, outLen);
    EXPECT_EQ(kSampleOfflineText, DecryptBase64Blocks(out, FirstKey().privatePem, '1'));

    ASSERT_EQ(0, m_engine.EncryptLocalSysInfo(&offline, out, sizeof out, &outLen));
    // Local system info carries the 16-character check code behind the base64 text, hence 344 +
    // 16. Checking removes it and reports 344 again.
    ASSERT_EQ(360, outLen);
    int length = 0;
    EXPECT_TRUE(m_engine.CheckAdditionalEncryptedInfo(out, &length, nullptr));
    EXPECT_EQ(344, length);
    EXPECT_EQ(kSampleOfflineText, DecryptBase64Blocks(out, FirstKey().privatePem, '1'));

    TDSWindowsSystemInfo windows = {};
    windows.RecordKind = '1';
    Set(windows.HostName, "host");
    ASSERT_EQ(0, m_engine.EncryptLocalSysInfo(&windows, out, sizeof out, &outLen));
    ASSERT_TRUE(m_engine.CheckAdditionalEncryptedInfo(out, &length, nullptr));
    // Empty members keep their separators, so the host name stays the seventh of twelve fields.
    EXPECT_EQ("1@@@@@@host@@@@@", DecryptBase64Blocks(out, FirstKey().privatePem, '1'));
}

TEST_F(EncryptionTest, TextLengthDecidesTheBlockCount) {
    char out[2048];
    int outLen = 0;
    // One character more starts a second block: 512 bytes make 171 groups of three, and so 684
    // base64 characters.
    for (auto [length, base64] : {std::pair{245, 344}, std::pair{246, 684}}) {
        TDSAdditionalInfo record = AdditionalOfLength(length);
        ASSERT_EQ(0, m_engine.EncryptAdditionalInfo(&record, out, sizeof out, &outLen));
        EXPECT_EQ(base64, outLen);
        std::string plain = DecryptBase64Blocks(out, FirstKey().privatePem, '1');
        EXPECT_EQ(static_cast<size_t>(length), plain.size());
        // The first and last fields are compared to show that the text is complete at both ends
        // and not just of the right length.
        EXPECT_EQ("0@", plain.substr(0, 2));
        EXPECT_EQ("@F", plain.substr(plain.size() - 2));
    }
}

// Each limit is tried at the exact text length, which fails, and with one byte more for the
// terminator, which succeeds: 344 and 345 without the check code, 360 and 361 with it.
TEST_F(EncryptionTest, OutputMustHoldTheBase64TextAndTheCheckCode) {
    TDSOfflineInfo offline = SampleOffline();
    char out[1024];
    int outLen = 0;
    EXPECT_EQ(-2, m_engine.EncryptOfflineInfo(&offline, out, 344, &outLen));
    EXPECT_EQ(0, m_engine.EncryptOfflineInfo(&offline, out, 345, &outLen));
    testing::internal::CaptureStdout();
    // The base64 text fits here and just the check code does not, which is why the message comes
    // from that step. Its own -1 reaches the caller as -2.
    EXPECT_EQ(-2, m_engine.EncryptLocalSysInfo(&offline, out, 360, &outLen));
    EXPECT_EQ(kPrefix + "AddAdditionalEncryptedInfo,OutBuf too small,cannot add additional encrypted info!\n",
              dravo_vbn::test::CapturedStdout());
    EXPECT_EQ(0, m_engine.EncryptLocalSysInfo(&offline, out, 361, &outLen));
    EXPECT_EQ(-2, m_engine.EncryptOfflineInfo(&offline, out, 20, &outLen));  // the text itself does not fit
}

// Registration accepts type '9' without looking at it. The refusal comes when the key is first
// used, with the character code 57 in the message.
TEST(EncryptionTypeTest, ARegisteredTypeOutsideTheFourIsRefusedAtEncryption) {
    CDeepSuperviseImpl engine;
    TDSSourcePubKey key = ds_test::SourcePubKey(FirstKey().publicPem, '9');
    ASSERT_EQ(0, engine.RegisterSourcePubKey(&key));
    TDSOfflineInfo offline = SampleOffline();
    char out[1024];
    int outLen = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, engine.EncryptOfflineInfo(&offline, out, sizeof out, &outLen));
    EXPECT_EQ(kPrefix + "EncryptOfflineInfo, encrypt type [57] not support \n",
              dravo_vbn::test::CapturedStdout());
}

TEST(CheckCodeTest, AddedCodeVerifiesAndAnyChangeFailsIt) {
    CDeepSuperviseImpl engine;
    for (int length : {0, 20, 256, 1000}) {
        std::string text = Pattern(length);
        // 17 extra bytes hold the 16 characters of the code and a terminator, so a size of length
        // + 16 is one too few.
        std::string buffer = text + std::string(17, '\0');
        testing::internal::CaptureStdout();
        EXPECT_EQ(-1, engine.AddAdditionalEncryptedInfo(&buffer[0], length + 16));
        EXPECT_EQ(
            kPrefix + "AddAdditionalEncryptedInfo,OutBuf too small,cannot add additional encrypted info!\n",
            dravo_vbn::test::CapturedStdout());
        ASSERT_EQ(0, engine.AddAdditionalEncryptedInfo(&buffer[0], length + 17));
        std::string coded = buffer.c_str();
        ASSERT_EQ(static_cast<size_t>(length + 16), coded.size());
        // Being alphanumeric, the code cannot bring in an '@', which is what separates the fields
        // of the key info suffix.
        for (char c : coded.substr(length)) {
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));
        }

        // Checking shortens the text in place, so each attempt works on its own copy.
        std::string checked = coded;
        int remaining = -1;
        ASSERT_TRUE(engine.CheckAdditionalEncryptedInfo(&checked[0], &remaining, nullptr));
        EXPECT_EQ(length, remaining);
        EXPECT_EQ(text, checked.c_str());

        std::string altered = coded;
        // Picks a replacement that surely differs from the character already there; otherwise the
        // code would now and then stay valid.
        altered[length + 5] = altered[length + 5] == 'Q' ? 'R' : 'Q';
        remaining = -1;
        EXPECT_FALSE(engine.CheckAdditionalEncryptedInfo(&altered[0], &remaining, nullptr));
        // A failed check leaves the caller's length alone.
        EXPECT_EQ(-1, remaining);
        // With an empty text the first character belongs to the code, so there is no text to
        // alter. '#' does not occur in the pattern, so writing it is a real change.
        if (length > 0) {
            altered = coded;
            altered[0] = '#';
            EXPECT_FALSE(engine.CheckAdditionalEncryptedInfo(&altered[0], &remaining, nullptr));
        }
    }
    // 15 characters cannot contain a 16-character code.
    char shortText[] = "0123456789ABCDE";
    EXPECT_FALSE(engine.CheckAdditionalEncryptedInfo(shortText, nullptr, nullptr));
    EXPECT_FALSE(engine.CheckAdditionalEncryptedInfo(nullptr, nullptr, nullptr));
}

// Checks the order of the layers: 8 characters of text, 16 of code and 8 of suffix. The suffix has
// to come off before the code can be verified, so it is gone even when the verification then
// fails.
TEST(CheckCodeTest, SuffixIsRemovedEvenWhenTheCodeFails) {
    CDeepSuperviseImpl engine;
    char text[128] = "QUJDRA==";
    ASSERT_EQ(0, engine.AddAdditionalEncryptedInfo(text, sizeof text));
    int outLen = 0;
    ASSERT_EQ(0, engine.AddAdditionalKeyInfo(text, sizeof text, &outLen, "3", 0));
    ASSERT_EQ(8 + 16 + 8, outLen);
    std::string good = text;
    EXPECT_EQ("@1@1@3@0", good.substr(24));

    TDSAdditionalKeyInfo info = {};
    int length = 0;
    ASSERT_TRUE(engine.CheckAdditionalEncryptedInfo(&good[0], &length, &info));
    EXPECT_EQ(8, length);
    EXPECT_STREQ("QUJDRA==", good.c_str());
    EXPECT_EQ('3', info.Status);
    EXPECT_EQ('0', info.KeyIndex);

    // This buffer still has its suffix, since the successful check ran on a copy. Afterwards 24
    // characters remain: the altered text and its code, without the suffix.
    text[3] = 'x';
    EXPECT_FALSE(engine.CheckAdditionalEncryptedInfo(text, &length, nullptr));
    EXPECT_EQ(24u, strlen(text));
}

TEST(KeyInfoSuffixTest, ParsesBothFormsAndRefusesTheRest) {
    std::string appId62(62, 'a');
    std::string appId63(63, 'a');
    // The accepted cases pin the limits of the suffix. An app ID may have up to 62 characters,
    // version and status exactly one each, and the key index may be absent, in which case 'u' is
    // reported.
    struct {
        std::string text;
        bool parses;
        char version, status, keyIndex;
        std::string appId;
        size_t keptLength;
    } cases[] = {
        {"BASE64TEXT@1@1@0@1", true, '1', '0', '1', "1", 10},
        {"BASE64TEXT@1@1@3", true, '1', '3', 'u', "1", 10},
        {"BASE64TEXT@2@APP@3@0", true, '2', '3', '0', "APP", 10},
        {"X@1@" + appId62 + "@0@1", true, '1', '0', '1', appId62, 1},
        {"X@1@" + appId63 + "@0@1", false, 0, 0, 0, "", 0},
        {"BASE64TEXT@12@1@0@1", false, 0, 0, 0, "", 0},  // version of two characters
        {"BASE64TEXT@1@1@03@1", false, 0, 0, 0, "", 0},  // status of two characters
        {"BASE64TEXT@1@0@", false, 0, 0, 0, "", 0},
        {"BASE64TEXT@1@0", false, 0, 0, 0, "", 0},  // two separators only
        {"@1@1@", false, 0, 0, 0, "", 0},           // five characters
        {"ABCDEFGHIJKLMNOP", false, 0, 0, 0, "", 0},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        TDSAdditionalKeyInfo info;
        memset(&info, 'z', sizeof info);
        EXPECT_EQ(c.parses, ParseAdditionalKeyInfo(&text[0], &info, true)) << c.text;
        if (!c.parses) {
            // A text that does not parse must come back unchanged.
            EXPECT_EQ(c.text, text);
            continue;
        }
        EXPECT_EQ(c.version, info.Version);
        EXPECT_EQ(c.appId, info.AppID);
        EXPECT_EQ(c.status, info.Status);
        EXPECT_EQ(c.keyIndex, info.KeyIndex);
        EXPECT_EQ(c.keptLength, strlen(text.c_str()));
        // The removed suffix is overwritten with zeros to its end, not merely cut off at its first
        // character.
        EXPECT_EQ(std::string(text.size() - c.keptLength, '\0'), text.substr(c.keptLength));
    }
    std::string kept = "BASE64TEXT@1@1@0@1";
    // With the last argument false the text is only examined and left whole; the output record may
    // then be null.
    EXPECT_TRUE(ParseAdditionalKeyInfo(&kept[0], nullptr, false));
    EXPECT_EQ("BASE64TEXT@1@1@0@1", kept);
}

TEST(KeyInfoSuffixTest, AddingNeedsRoomForEightCharactersAndATerminator) {
    CDeepSuperviseImpl engine;
    char text[32] = "ABCDEFGH";
    int outLen = 0;
    testing::internal::CaptureStdout();
    // The text would grow from 8 to 16 characters, which needs 17 bytes. The refusal leaves the
    // text as it was.
    EXPECT_EQ(-1, engine.AddAdditionalKeyInfo(text, 16, &outLen, "0", 1));
    EXPECT_EQ(kPrefix + "AddAdditionalKeyInfo,OutBuf too small,cannot add version info!\n",
              dravo_vbn::test::CapturedStdout());
    EXPECT_STREQ("ABCDEFGH", text);
    EXPECT_EQ(0, engine.AddAdditionalKeyInfo(text, 17, &outLen, "0", 1));
    EXPECT_STREQ("ABCDEFGH@1@1@0@1", text);
    EXPECT_EQ(16, outLen);
}
