/*
 * Runs the exported supervision interface from collecting the machine's information to encrypting
 * it, and back through DecryptData. Each test gets a fresh API object and cleared key settings,
 * then supplies keys by direct registration or through the key files. An encrypted text is base64,
 * followed by a 16-character code and, for built-in keys, an 8-character suffix; the tests take
 * these parts off, alter them or build them by hand. Failed calls are checked for what they still
 * write as well as for their return value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "DeepSuperviseUserApi.h"
#include "crypt/Base64.h"
#include "deepsupervise/DeepSuperviseImpl.h"
#include "deepsupervise/SupervisionTestSupport.h"
#include "support/CapturedStdout.h"

using namespace dravo_deep_supervise;
using ds_test::CKeySettings;
using ds_test::DecryptBase64Blocks;
using ds_test::FirstKey;
using ds_test::SecondKey;

namespace {

const char kKey1[] = "KESTO_DS_SOURCE_KEY1_FILE";
const char kKey2[] = "KESTO_DS_SOURCE_KEY2_FILE";
const char kPrivate[] = "KESTO_DS_PRIVATE_KEY_FILE";

struct TApiDelete {
    void operator()(CDeepSuperviseUserApi* api) const { delete api; }
};

// Overrides every abstract operation and nothing else.
class CBareApi : public CDeepSuperviseUserApi {
public:
    // Each int override returns 9, so the 0 expected from EncryptData can only come from the
    // interface's own body.
    int PrepareUserCertificate(TDSUserInfo*, char*, int, int*) override { return 9; }
    int RegisterRspUserCertificate(const char*) override { return 9; }
    int GetUserLocalSystemInfo(char*, int, int*, char*) override { return 9; }
    int GetOfflineInfo(char*, int, int*, const char*, const char*) override { return 9; }
    int GetBuiltinKeyLocalSystemInfo(char*, int, int*, char*, bool) override { return 9; }
    int EncryptAdditionalInfo(TDSAdditionalInfo*, char*, int, int*) override { return 9; }
    int EncryptOfflineInfo(TDSOfflineInfo*, char*, int, int*) override { return 9; }
    int SubmitInfoToStream(char*, int, const char*, int) override { return 9; }
    bool CheckAdditionalEncryptedInfo(char*, int*, TDSAdditionalKeyInfo*) override { return false; }
    int CheckProxyUserCertificate(TDSUserInfo*, const char*, char*, int, int*) override { return 9; }
    int CheckSourceEncryptCertificate(TDSUserInfo*, const char*, char*, int, int*) override { return 9; }
    int RegisterSourcePubKey(TDSSourcePubKey*) override { return 9; }
    int Reserved(int, int, int, int, int) override { return 9; }
    int GetVersion(char*, int) override { return 9; }
    bool DecryptData(const char*, char*, int) override { return false; }
};

class UserApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_api.reset(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
        ASSERT_TRUE(m_api != nullptr);
    }

    // A built-in-key text of this machine's information and its status.
    std::string BuiltinText(bool useFirstKey, char* status) {
        char out[4096];
        int outLen = 0;
        EXPECT_EQ(0, m_api->GetBuiltinKeyLocalSystemInfo(out, sizeof out, &outLen, status, useFirstKey));
        // The reported length leaves out the terminator.
        EXPECT_EQ(strlen(out), static_cast<size_t>(outLen));
        return out;
    }

    // The string is one byte longer than the size passed on, and cutting at the first zero byte
    // returns either the plaintext or the error message that DecryptData left in its place.
    std::string Decrypted(const std::string& text, int outSize, bool* ok) {
        std::string out(outSize + 1, 'z');
        *ok = m_api->DecryptData(text.c_str(), &out[0], outSize);
        return out.c_str();
    }

    // Declared before the API object, so the settings are cleared before SetUp creates it and
    // outlive it on destruction.
    CKeySettings m_keys;
    std::unique_ptr<CDeepSuperviseUserApi, TApiDelete> m_api;
};

}  // namespace

TEST_F(UserApiTest, VersionTextAndReservedSlot) {
    char out[64];
    int length = m_api->GetVersion(out, sizeof out);
    // "Nopra_DS_1.02.00_" has 17 characters, the date 8, the dot 1 and the time 8, which makes 34.
    EXPECT_EQ(34, length);
    EXPECT_TRUE(std::regex_match(
        out, std::regex(R"(Nopra_DS_1\.02\.00_20\d\d(0[1-9]|1[0-2])[0-3]\d\.\d\d:\d\d:\d\d)")))
        << out;
    char small[10];
    memset(small, 'z', sizeof small);
    // A short buffer gets what fits, here 9 characters and a terminator, while the return value is
    // still the full length.
    EXPECT_EQ(34, m_api->GetVersion(small, sizeof small));
    EXPECT_STREQ("Nopra_DS_", small);
    EXPECT_EQ(0, m_api->Reserved(1, -2, 3, 0x7FFFFFFF, 5));
}

TEST_F(UserApiTest, TheInterfacesOwnEncryptDataWritesNothing) {
    CBareApi bare;
    char out[8] = "keep";
    int outLen = 77;
    EXPECT_EQ(0, bare.EncryptData("abc", 3, DS_ENCRYPT_RSA_PKCS1, out, sizeof out, outLen));
    EXPECT_STREQ("keep", out);
    EXPECT_EQ(77, outLen);
}

TEST_F(UserApiTest, LocalInformationNeedsAKeyButAlwaysGivesItsStatus) {
    char out[4096];
    int outLen = 0;
    char status = 'z';
    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, m_api->GetUserLocalSystemInfo(out, sizeof out, &outLen, &status));
    EXPECT_EQ(-1, m_api->GetUserLocalSystemInfo(out, sizeof out, &outLen, nullptr));
    std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_NE(std::string::npos,
              printed.find("dravo_deep_supervise::CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo failed. "
                           "retVal [-3]\n"));
    // The status started as 'z', so this shows that the call without a key stored it before
    // failing with -3.
    EXPECT_TRUE(status == '0' || status == '3') << status;

    TDSSourcePubKey key = ds_test::SourcePubKey(FirstKey().publicPem);
    ASSERT_EQ(0, m_api->RegisterSourcePubKey(&key));
    ASSERT_EQ(0, m_api->GetUserLocalSystemInfo(out, sizeof out, &outLen, &status));
    // The check works on the buffer in place and must come first: the helper below expects base64
    // without the code behind it.
    ASSERT_TRUE(m_api->CheckAdditionalEncryptedInfo(out, &outLen, nullptr));
    std::string text = DecryptBase64Blocks(out, FirstKey().privatePem, '1');
    EXPECT_EQ("1@", text.substr(0, 2));
    // Eleven separators mean all twelve members of the record are there.
    EXPECT_EQ(11, std::count(text.begin(), text.end(), '@')) << text;
}

TEST_F(UserApiTest, BuiltinKeysEncryptAndTheModuleKeyDecrypts) {
    m_keys.SetKey(kKey1, FirstKey().publicPem);
    m_keys.SetKey(kKey2, SecondKey().publicPem);
    // The private key belongs to the second pair, so only texts made with the second built-in key
    // can go through DecryptData; the first one is decrypted by the helper instead.
    m_keys.SetKey(kPrivate, SecondKey().privatePem);
    char status = 'z';
    std::string first = BuiltinText(true, &status);
    // The suffix is 8 characters: "@1@1@", the status, '@' and a last digit that tells which
    // built-in key was used, '1' for the first and '0' for the second.
    EXPECT_EQ(std::string("@1@1@") + status + "@1", first.substr(first.size() - 8));
    std::string firstText = first.substr(0, first.size() - 8);
    ASSERT_TRUE(m_api->CheckAdditionalEncryptedInfo(&firstText[0], nullptr, nullptr));
    EXPECT_EQ("1@", DecryptBase64Blocks(firstText.c_str(), FirstKey().privatePem, '1').substr(0, 2));

    std::string second = BuiltinText(false, &status);
    EXPECT_EQ(std::string("@1@1@") + status + "@0", second.substr(second.size() - 8));
    bool ok = false;
    std::string plain = Decrypted(second, 1024, &ok);
    ASSERT_TRUE(ok) << plain;
    EXPECT_EQ("1@", plain.substr(0, 2));
    EXPECT_EQ(11, std::count(plain.begin(), plain.end(), '@'));

    int exact = static_cast<int>(plain.size());
    // The terminator counts towards the size, so a buffer of exactly the plaintext's length is
    // refused and one byte more is enough.
    EXPECT_EQ("Output Buffer too short, min size[" + std::to_string(exact + 1) + "] !",
              Decrypted(second, exact, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(plain, Decrypted(second, exact + 1, &ok));
    EXPECT_TRUE(ok);
}

TEST_F(UserApiTest, DecryptionRefusals) {
    m_keys.SetKey(kKey2, SecondKey().publicPem);
    m_keys.SetKey(kPrivate, SecondKey().privatePem);
    char status = 0;
    std::string text = BuiltinText(false, &status);
    bool ok = true;

    std::string altered = text;
    // Steps back over the 8-character suffix and the 16-character code to the code's first
    // character. The replacement differs from whatever stood there, so the text no longer matches
    // its code.
    size_t code = altered.size() - 8 - 16;
    altered[code] = altered[code] == 'Q' ? 'R' : 'Q';
    EXPECT_EQ("decode failed!", Decrypted(altered, 1024, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ("Base64Decode failed !", Decrypted("!!!!!!!!!!!!!!!!!!!!!!!!", 1024, &ok));
    EXPECT_FALSE(ok);
    // Messages are cut to the buffer as well: size 5 leaves "deco" and a terminator.
    EXPECT_EQ("deco", Decrypted(altered, 5, &ok));
    EXPECT_EQ("decode failed!", Decrypted(text + std::string(4096, 'A'), 1024, &ok));
    EXPECT_FALSE(m_api->DecryptData(nullptr, &altered[0], 10));
    EXPECT_FALSE(m_api->DecryptData(text.c_str(), nullptr, 10));

    // With the private key setting unset the module key is missing.
    m_keys.SetKey(kPrivate, "");
    // The same API object is used throughout, so the private key setting takes effect at the time
    // of the call, not when the object is created.
    EXPECT_EQ("decode failed!", Decrypted(text, 1024, &ok));
    EXPECT_FALSE(ok);
    // A key that is not the module's own does not decrypt either.
    m_keys.SetKey(kPrivate, FirstKey().privatePem);
    EXPECT_EQ("decode failed!", Decrypted(text, 1024, &ok));
}

TEST_F(UserApiTest, ThreeBlocksDecryptAsThree) {
    m_keys.SetKey(kPrivate, SecondKey().privatePem);
    CDeepSuperviseImpl engine;
    TDSSourcePubKey key = ds_test::SourcePubKey(SecondKey().publicPem);
    ASSERT_EQ(0, engine.RegisterSourcePubKey(&key));
    // PKCS#1 padding takes 11 of the 256 bytes, leaving 245 for data, so 735 bytes fill exactly
    // three blocks.
    std::string data(735, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // 245 is not a multiple of 26, so the blocks start with 'a', 'l' and 'w', and a swapped or
        // repeated block would change the result.
        data[i] = static_cast<char>('a' + i % 26);
    }
    char cipher[769];
    int cipherLength = 0;
    ASSERT_EQ(
        0, engine.EncryptData(data.data(), 735, DS_ENCRYPT_RSA_PKCS1, cipher, sizeof cipher, &cipherLength));
    ASSERT_EQ(768, cipherLength);
    std::string text;
    ASSERT_TRUE(dravo_vbn::Base64EncodeText(cipher, cipherLength, text));
    // 768 bytes are 256 groups of three, each giving four characters, so the base64 needs no
    // padding.
    ASSERT_EQ(1024u, text.size());
    // Makes room for the code, the suffix and a terminator. They are added in that order, since
    // DecryptData expects the suffix last.
    text.resize(1024 + 16 + 8 + 1);
    ASSERT_EQ(0, engine.AddAdditionalEncryptedInfo(&text[0], static_cast<int>(text.size())));
    int outLen = 0;
    ASSERT_EQ(0, engine.AddAdditionalKeyInfo(&text[0], static_cast<int>(text.size()), &outLen, "0", 0));
    bool ok = false;
    EXPECT_EQ(data, Decrypted(text.c_str(), 1024, &ok));
    EXPECT_TRUE(ok);
}

TEST_F(UserApiTest, BuiltinKeyRegistrationOutlastsAFailedCollection) {
    char out[4096];
    int outLen = 0;
    char status = 'z';
    // No setting: the built-in key is missing and behaves as unregistered.
    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, m_api->GetBuiltinKeyLocalSystemInfo(out, sizeof out, &outLen, &status, false));
    EXPECT_NE('z', status);

    m_keys.SetKey(kKey2, SecondKey().publicPem);
    // 100 bytes cannot hold the result, so the call fails, but by then the built-in key is
    // registered. The EncryptData call below relies on that, as no key was registered directly.
    EXPECT_EQ(-2, m_api->GetBuiltinKeyLocalSystemInfo(out, 100, &outLen, &status, false));
    dravo_vbn::test::CapturedStdout();
    ASSERT_EQ(0, m_api->EncryptData("abc", 3, DS_ENCRYPT_RSA_PKCS1, out, 257, outLen));
    std::string base64;
    ASSERT_TRUE(dravo_vbn::Base64EncodeText(out, outLen, base64));
    EXPECT_EQ("abc", DecryptBase64Blocks(base64, SecondKey().privatePem, '1'));

    // A built-in key is not a direct registration, and a direct one does not stop built-in ones.
    TDSSourcePubKey key = ds_test::SourcePubKey(FirstKey().publicPem);
    ASSERT_EQ(0, m_api->RegisterSourcePubKey(&key));
    std::string text = BuiltinText(false, &status);
    // The directly registered key is the first pair's, yet the text still carries the mark of the
    // second built-in key.
    EXPECT_EQ("@0", text.substr(text.size() - 2));
}
