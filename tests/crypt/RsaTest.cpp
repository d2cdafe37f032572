#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <memory>
#include <string>

#include "crypt/CryptTestSupport.h"
#include "crypt/RsaCipher.h"
#include "crypt/RsaKey.h"

using crypt_test::CTempDir;
using crypt_test::ReadFile;
using crypt_test::RunTool;
using crypt_test::WriteFile;

namespace {

// One 2048-bit key for the suite, in every form the helpers meet, made by the openssl tool.
class RsaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_keys = new CTempDir;
        std::string pkcs8 = s_keys->Path("pkcs8.pem");
        ASSERT_EQ(0, RunTool({"openssl", "genrsa", "-out", pkcs8, "2048"}));
        ASSERT_EQ(
            0, RunTool({"openssl", "rsa", "-in", pkcs8, "-traditional", "-out", s_keys->Path("pkcs1.pem")}));
        ASSERT_EQ(0, RunTool({"openssl", "rsa", "-in", pkcs8, "-pubout", "-out", s_keys->Path("spki.pem")}));
        ASSERT_EQ(0, RunTool({"openssl", "rsa", "-in", pkcs8, "-RSAPublicKey_out", "-out",
                              s_keys->Path("rsapub.pem")}));
        ASSERT_EQ(0, RunTool({"openssl", "rsa", "-in", pkcs8, "-aes256", "-passout", "pass:secret", "-out",
                              s_keys->Path("encrypted.pem")}));
        ASSERT_EQ(0, RunTool({"openssl", "rsa", "-in", pkcs8, "-traditional", "-aes256", "-passout",
                              "pass:secret", "-out", s_keys->Path("encrypted1.pem")}));
        ASSERT_EQ(0,
                  RunTool({"openssl", "genpkey", "-algorithm", "ed25519", "-out", s_keys->Path("ed.pem")}));
        ASSERT_EQ(0, RunTool({"openssl", "pkey", "-in", s_keys->Path("ed.pem"), "-pubout", "-out",
                              s_keys->Path("edpub.pem")}));
    }
    static void TearDownTestSuite() {
        delete s_keys;
        s_keys = nullptr;
    }

    static std::string Key(const char* name) { return ReadFile(s_keys->Path(name)); }

    static CTempDir* s_keys;
    CTempDir m_dir;
};

CTempDir* RsaTest::s_keys = nullptr;

struct TPaddingCase {
    char padding;
    const char* mode;
    int length;
};

// '4' has no padding, so its message is a whole block below the modulus.
const TPaddingCase kInteropCases[] = {{'1', "pkcs1", 100}, {'2', "oaep", 100}, {'4', "none", 256}};

std::string Message(int length) {
    std::string message(length, '\0');
    for (int i = 1; i < length; ++i) {
        message[i] = static_cast<char>('a' + i % 26);
    }
    return message;
}

}  // namespace

TEST_F(RsaTest, LoadsTheFormsItAcceptsAndNothingElse) {
    struct {
        const char* file;
        bool publicKey;
        bool loads;
    } cases[] = {
        {"pkcs8.pem", false, true},       {"pkcs1.pem", false, true}, {"encrypted.pem", false, false},
        {"encrypted1.pem", false, false}, {"ed.pem", false, false},   {"spki.pem", false, false},
        {"spki.pem", true, true},         {"rsapub.pem", true, true}, {"pkcs1.pem", true, false},
        {"edpub.pem", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.publicKey ? " public" : " private"));
        EXPECT_EQ(c.loads, dravo_vbn::LoadRsaKey(Key(c.file).c_str(), c.publicKey) != nullptr);
    }
    EXPECT_EQ(nullptr, dravo_vbn::LoadRsaKey("not a key", true));
    EXPECT_EQ(nullptr, dravo_vbn::LoadRsaKey("not a key", false));
    EXPECT_EQ(nullptr, dravo_vbn::LoadRsaKey(nullptr, false));
}

TEST_F(RsaTest, EncryptsForAndDecryptsFromTheOpensslTool) {
    for (const char* publicFile : {"spki.pem", "rsapub.pem"}) {
        for (const TPaddingCase& c : kInteropCases) {
            SCOPED_TRACE(std::string(publicFile) + " " + c.mode);
            std::string message = Message(c.length);
            std::string option = std::string("rsa_padding_mode:") + c.mode;

            unsigned char cipher[256];
            ASSERT_EQ(256, dravo_vbn::RsaPublicEncryptTyped(message.data(), c.length, Key(publicFile).c_str(),
                                                            cipher, sizeof cipher, c.padding));
            WriteFile(m_dir.Path("ours.bin"), std::string(reinterpret_cast<char*>(cipher), sizeof cipher));
            ASSERT_EQ(0,
                      RunTool({"openssl", "pkeyutl", "-decrypt", "-inkey", s_keys->Path("pkcs8.pem"), "-in",
                               m_dir.Path("ours.bin"), "-out", m_dir.Path("plain.bin"), "-pkeyopt", option}));
            EXPECT_EQ(message, ReadFile(m_dir.Path("plain.bin")));

            WriteFile(m_dir.Path("message.bin"), message);
            ASSERT_EQ(0, RunTool({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey",
                                  s_keys->Path("spki.pem"), "-in", m_dir.Path("message.bin"), "-out",
                                  m_dir.Path("theirs.bin"), "-pkeyopt", option}));
            std::string theirs = ReadFile(m_dir.Path("theirs.bin"));
            unsigned char plain[256];
            int length = dravo_vbn::RsaPrivateDecryptTyped(
                reinterpret_cast<const unsigned char*>(theirs.data()), static_cast<int>(theirs.size()),
                Key("pkcs1.pem").c_str(), plain, sizeof plain, c.padding);
            ASSERT_EQ(c.length, length);
            EXPECT_EQ(message, std::string(reinterpret_cast<char*>(plain), length));
        }
    }
}

// SSLv23 is PKCS#1 v1.5 type 2 with eight 03 bytes before the separator, so the tool reads it as PKCS#1.
TEST_F(RsaTest, SslV23PaddingIsBuiltByHand) {
    std::string message = "sslv23 message";
    unsigned char cipher[256];
    ASSERT_EQ(256, dravo_vbn::RsaPublicEncryptTyped(message.data(), static_cast<int>(message.size()),
                                                    Key("spki.pem").c_str(), cipher, sizeof cipher, '3'));
    WriteFile(m_dir.Path("ours.bin"), std::string(reinterpret_cast<char*>(cipher), sizeof cipher));
    ASSERT_EQ(0, RunTool({"openssl", "pkeyutl", "-decrypt", "-inkey", s_keys->Path("pkcs8.pem"), "-in",
                          m_dir.Path("ours.bin"), "-out", m_dir.Path("raw.bin"), "-pkeyopt",
                          "rsa_padding_mode:none"}));
    std::string block = ReadFile(m_dir.Path("raw.bin"));
    ASSERT_EQ(256u, block.size());
    size_t separator = 256 - message.size() - 1;
    EXPECT_EQ(std::string("\x00\x02", 2), block.substr(0, 2));
    EXPECT_EQ(std::string::npos, block.substr(2, separator - 2).find('\0'));
    EXPECT_EQ(std::string(8, '\x03'), block.substr(separator - 8, 8));
    EXPECT_EQ('\0', block[separator]);
    EXPECT_EQ(message, block.substr(separator + 1));

    ASSERT_EQ(0, RunTool({"openssl", "pkeyutl", "-decrypt", "-inkey", s_keys->Path("pkcs8.pem"), "-in",
                          m_dir.Path("ours.bin"), "-out", m_dir.Path("plain.bin"), "-pkeyopt",
                          "rsa_padding_mode:pkcs1"}));
    EXPECT_EQ(message, ReadFile(m_dir.Path("plain.bin")));

    unsigned char plain[256];
    int length = dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, Key("pkcs8.pem").c_str(), plain,
                                                   sizeof plain, '3');
    ASSERT_EQ(static_cast<int>(message.size()), length);
    EXPECT_EQ(message, std::string(reinterpret_cast<char*>(plain), length));

    std::string tooLong(246, 'x');
    EXPECT_EQ(-1, dravo_vbn::RsaPublicEncryptTyped(tooLong.data(), 246, Key("spki.pem").c_str(), cipher,
                                                   sizeof cipher, '3'));
}

TEST_F(RsaTest, RefusesBadPaddingKeysRoomAndBlocks) {
    std::string publicKey = Key("spki.pem");
    std::string privateKey = Key("pkcs1.pem");
    unsigned char cipher[256];
    unsigned char plain[256];
    for (int padding : {0, int('0'), int('5'), 1}) {
        SCOPED_TRACE(padding);
        EXPECT_EQ(-1, dravo_vbn::RsaPublicEncryptTyped("abc", 3, publicKey.c_str(), cipher, sizeof cipher,
                                                       padding));
        EXPECT_EQ(-1, dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, privateKey.c_str(), plain,
                                                        sizeof plain, padding));
    }
    // A 2048-bit block does not fit 255 bytes.
    EXPECT_EQ(-1, dravo_vbn::RsaPublicEncryptTyped("abc", 3, publicKey.c_str(), cipher, 255, '1'));
    ASSERT_EQ(256, dravo_vbn::RsaPublicEncryptTyped("abc", 3, publicKey.c_str(), cipher, sizeof cipher, '1'));
    EXPECT_EQ(-1,
              dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, privateKey.c_str(), plain, 255, '1'));
    EXPECT_EQ(3, dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, privateKey.c_str(), plain,
                                                   sizeof plain, '1'));

    EXPECT_EQ(-1, dravo_vbn::RsaPublicEncryptTyped("abc", 3, "no key", cipher, sizeof cipher, '1'));
    EXPECT_EQ(-1, dravo_vbn::RsaPublicEncryptTyped("abc", 3, privateKey.c_str(), cipher, sizeof cipher, '1'));
    EXPECT_EQ(-1, dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, publicKey.c_str(), plain,
                                                    sizeof plain, '1'));
    // No padding needs a whole block.
    EXPECT_EQ(-1, dravo_vbn::RsaPublicEncryptTyped("abc", 3, publicKey.c_str(), cipher, sizeof cipher, '4'));
    cipher[100] ^= 0x01;
    EXPECT_EQ(-1, dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, privateKey.c_str(), plain,
                                                    sizeof plain, '1'));
}

// A stale entry left by other code on this thread must not be mistaken for, or mixed into, a helper's result.
TEST_F(RsaTest, ClearsTheThreadsErrorQueueFirst) {
    unsigned char cipher[256];
    ERR_raise(ERR_LIB_USER, 42);
    ASSERT_EQ(
        256, dravo_vbn::RsaPublicEncryptTyped("abc", 3, Key("spki.pem").c_str(), cipher, sizeof cipher, '1'));
    EXPECT_EQ(0u, ERR_peek_error());

    ERR_raise(ERR_LIB_USER, 42);
    EXPECT_EQ(nullptr, dravo_vbn::LoadRsaKey("not a key", false));
    unsigned long first = ERR_peek_error();
    EXPECT_NE(ERR_LIB_USER, ERR_GET_LIB(first));
    ERR_clear_error();
}

TEST_F(RsaTest, GeneratesPkcs1PairWithExponentThree) {
    std::string publicPem;
    std::string privatePem;
    ASSERT_EQ(0, dravo_vbn::GenerateRsaKeyPair(publicPem, privatePem));
    EXPECT_EQ(0u, publicPem.find("-----BEGIN RSA PUBLIC KEY-----\n"));
    EXPECT_EQ(0u, privatePem.find("-----BEGIN RSA PRIVATE KEY-----\n"));
    WriteFile(m_dir.Path("public.pem"), publicPem);
    EXPECT_EQ(0, RunTool({"openssl", "rsa", "-RSAPublicKey_in", "-in", m_dir.Path("public.pem"), "-noout"}));

    dravo_vbn::EvpPkeyPtr publicKey = dravo_vbn::LoadRsaKey(publicPem.c_str(), true);
    ASSERT_NE(nullptr, publicKey);
    ASSERT_NE(nullptr, dravo_vbn::LoadRsaKey(privatePem.c_str(), false));
    EXPECT_EQ(2048, EVP_PKEY_get_bits(publicKey.get()));
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(1, EVP_PKEY_get_bn_param(publicKey.get(), OSSL_PKEY_PARAM_RSA_E, &exponent));
    EXPECT_EQ(3u, BN_get_word(exponent));
    BN_free(exponent);

    unsigned char cipher[256];
    unsigned char plain[256];
    ASSERT_EQ(256,
              dravo_vbn::RsaPublicEncryptTyped("pair", 4, publicPem.c_str(), cipher, sizeof cipher, '2'));
    ASSERT_EQ(4, dravo_vbn::RsaPrivateDecryptTyped(cipher, sizeof cipher, privatePem.c_str(), plain,
                                                   sizeof plain, '2'));
    EXPECT_EQ("pair", std::string(reinterpret_cast<char*>(plain), 4));
}
