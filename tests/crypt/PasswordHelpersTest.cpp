#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LocalEncrypt.h"
#include "crypt/CryptTestSupport.h"
#include "crypt/PasswordHelpers.h"

using crypt_test::CReportCapture;
using crypt_test::CTempDir;
using crypt_test::ReadFile;
using crypt_test::RunTool;
using crypt_test::WriteFile;

namespace {

// GBK bytes of the messages' Chinese words.
#define GBK_CANNOT_BE "\xb2\xbb\xc4\xdc\xce\xaa"                 // 不能为
#define GBK_TOO_SMALL "\xcc\xab\xd0\xa1"                         // 太小
#define GBK_AND "\xba\xcd"                                       // 和
#define GBK_OR "\xbb\xf2\xd5\xdf"                                // 或者
#define GBK_MISMATCH "\xc3\xdc\xc2\xeb\xb2\xbb\xd2\xbb\xd6\xc2"  // 密码不一致

const char kMismatchLine[] = "crypt 3 Sha256Passwd DBPasswd " GBK_MISMATCH;

class PasswordTest : public ::testing::Test {
protected:
    std::vector<std::string> Lines() { return m_capture.Lines(); }

    CReportCapture m_capture;
    CTempDir m_dir;
};

std::string Sha256Text(const char* user, const char* password) {
    char text[65] = {};
    EXPECT_TRUE(encodeSha256(user, password, text, sizeof text));
    return text;
}

bool IsLowerHex(const std::string& text) {
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) {
            return false;
        }
    }
    return true;
}

bool IsAlnum(const std::string& text) {
    for (char c : text) {
        if (!isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST_F(PasswordTest, EncodeSha256MatchesSha256sum) {
    WriteFile(m_dir.Path("input"), "userpw");
    ASSERT_EQ(0, RunTool({"sha256sum", m_dir.Path("input")}, m_dir.Path("sum")));
    std::string expected = ReadFile(m_dir.Path("sum")).substr(0, 64);

    char buf[80];
    memset(buf, 'X', sizeof buf);
    ASSERT_TRUE(encodeSha256("user", "pw", buf, 64));
    EXPECT_EQ(expected, std::string(buf, 64));
    EXPECT_EQ('X', buf[64]);

    memset(buf, 'X', sizeof buf);
    ASSERT_TRUE(encodeSha256("user", "pw", buf, 70));
    EXPECT_EQ(expected, std::string(buf));
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PasswordTest, EncodeSha256RefusesWithItsMessages) {
    char buf[80];
    memset(buf, 'X', sizeof buf);
    EXPECT_FALSE(encodeSha256("user", "pw", buf, 63));
    EXPECT_EQ(std::string(63, '\0'), std::string(buf, 63));
    EXPECT_EQ('X', buf[63]);

    EXPECT_FALSE(encodeSha256("user", "", buf, 64));
    EXPECT_FALSE(encodeSha256(nullptr, "pw", buf, 64));
    EXPECT_FALSE(encodeSha256("user", "pw", nullptr, 64));
    EXPECT_FALSE(encodeSha256("user", "pw", buf, 0));
    const char* nullLine = "crypt 3 UserID Passwd OutBuf" GBK_CANNOT_BE "NULL";
    EXPECT_EQ((std::vector<std::string>{"crypt 3 BufSize[63] " GBK_TOO_SMALL "\n",
                                        "crypt 3 UserID size[4] PasswdLen size[0]\n", nullLine, nullLine,
                                        nullLine}),
              Lines());
}

TEST_F(PasswordTest, SaltedValueMatchesIndependentPbkdf2AndComparesStrictly) {
    std::string sha = Sha256Text("user", "pw");
    char stored[64];
    memset(stored, 'X', sizeof stored);
    encodeDBPasswd(sha.c_str(), stored, 42);
    EXPECT_EQ('X', stored[42]);
    std::string head(stored, 32);
    std::string salt(stored + 32, 10);
    EXPECT_TRUE(IsLowerHex(head)) << head;
    EXPECT_TRUE(IsAlnum(salt)) << salt;

    ASSERT_EQ(0, RunTool({"openssl", "kdf", "-keylen", "16", "-kdfopt", "digest:SHA256", "-kdfopt",
                          "pass:" + sha, "-kdfopt", "salt:" + salt, "-kdfopt",
                          "iter:" + std::to_string(dravo_vbn::kSaltIterations), "PBKDF2"},
                         m_dir.Path("kdf")));
    std::string expected;
    for (char c : ReadFile(m_dir.Path("kdf"))) {
        if (isxdigit(static_cast<unsigned char>(c))) {
            expected.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
        }
    }
    EXPECT_EQ(expected, head);

    std::string value(stored, 42);
    EXPECT_TRUE(compareSaltSha256(sha.c_str(), value.c_str()));
    EXPECT_TRUE(Lines().empty());

    // A change in the head, in the salt or in the hash text is refused.
    for (size_t position : {0u, 41u}) {
        std::string altered = value;
        altered[position] = altered[position] == '0' ? '1' : '0';
        EXPECT_FALSE(compareSaltSha256(sha.c_str(), altered.c_str())) << position;
    }
    std::string otherSha = sha;
    otherSha[63] = otherSha[63] == '0' ? '1' : '0';
    EXPECT_FALSE(compareSaltSha256(otherSha.c_str(), value.c_str()));
    EXPECT_EQ(std::vector<std::string>(3, kMismatchLine), Lines());
}

TEST_F(PasswordTest, SaltedValueRefusals) {
    std::string sha = Sha256Text("user", "pw");
    char stored[64];
    memset(stored, 'X', sizeof stored);
    encodeDBPasswd(sha.c_str(), stored, 41);
    encodeDBPasswd("", stored, 64);
    encodeDBPasswd(nullptr, stored, 64);
    encodeDBPasswd(sha.c_str(), nullptr, 64);
    EXPECT_EQ(std::string(64, 'X'), std::string(stored, 64));
    const char* argumentLine =
        "crypt 3 Sha256Passwd" GBK_AND "OutBuf" GBK_CANNOT_BE "NULL" GBK_OR "BufSize" GBK_TOO_SMALL "\n";
    EXPECT_EQ(std::vector<std::string>(4, argumentLine), Lines());

    // A stored value one character short cannot match, and nothing past its end is read.
    encodeDBPasswd(sha.c_str(), stored, 64);
    std::string value(stored);
    ASSERT_EQ(42u, value.size());
    EXPECT_TRUE(compareSaltSha256(sha.c_str(), value.c_str()));
    EXPECT_FALSE(compareSaltSha256(sha.c_str(), value.substr(0, 41).c_str()));
    std::vector<char> headOnly(value.begin(), value.begin() + 32);
    headOnly.push_back('\0');
    EXPECT_FALSE(compareSaltSha256(sha.c_str(), headOnly.data()));
    EXPECT_FALSE(compareSaltSha256(sha.c_str(), ""));
    EXPECT_FALSE(compareSaltSha256(sha.c_str(), nullptr));
    EXPECT_FALSE(compareSaltSha256(nullptr, value.c_str()));
    const char* nullLine = "crypt 3 Sha256Passwd " GBK_AND " DBPasswd " GBK_CANNOT_BE "NULL\n";
    std::vector<std::string> lines = Lines();
    EXPECT_EQ((std::vector<std::string>{kMismatchLine, kMismatchLine, kMismatchLine, nullLine, nullLine}),
              std::vector<std::string>(lines.begin() + 4, lines.end()));

    // Each value gets a fresh salt.
    char second[43] = {};
    encodeDBPasswd(sha.c_str(), second, sizeof second);
    EXPECT_NE(value.substr(32), std::string(second + 32));
}

TEST(RandomSalt, UsesEveryLetterAndDigitAndLeavesRandAlone) {
    srand(12345);
    int first = rand();
    srand(12345);
    std::string salt = dravo_vbn::MakeRandomSalt(6200);
    EXPECT_EQ(first, rand());

    ASSERT_EQ(6200u, salt.size());
    EXPECT_TRUE(IsAlnum(salt));
    EXPECT_EQ(62u, std::set<char>(salt.begin(), salt.end()).size());
    EXPECT_EQ("", dravo_vbn::MakeRandomSalt(0));
}

namespace {

// A 2048-bit key pair from the openssl tool, its key file written by the keyfile tool, and a second key.
class PrivateDecryptTest : public PasswordTest {
protected:
    static void SetUpTestSuite() {
        s_keys = new CTempDir;
        for (const char* name : {"key", "other"}) {
            std::string pem = s_keys->Path(std::string(name) + ".pem");
            ASSERT_EQ(0, RunTool({"openssl", "genrsa", "-out", pem, "2048"}));
            ASSERT_EQ(0, RunTool({KEYFILE_TOOL, pem, s_keys->Path(std::string(name) + ".file")}));
        }
    }
    static void TearDownTestSuite() {
        delete s_keys;
        s_keys = nullptr;
    }

    static std::string KeyFile(const char* name = "key") { return s_keys->Path(std::string(name) + ".file"); }

    // The password file as the openssl tool encrypts it with the suite's key.
    std::string PasswordFile(const std::string& password) {
        WriteFile(m_dir.Path("password.txt"), password);
        EXPECT_EQ(0, RunTool({"openssl", "pkeyutl", "-encrypt", "-inkey", s_keys->Path("key.pem"), "-in",
                              m_dir.Path("password.txt"), "-out", m_dir.Path("password.bin"), "-pkeyopt",
                              "rsa_padding_mode:pkcs1"}));
        return m_dir.Path("password.bin");
    }

    static CTempDir* s_keys;
};

CTempDir* PrivateDecryptTest::s_keys = nullptr;

}  // namespace

TEST_F(PrivateDecryptTest, RecoversAPasswordEncryptedByOpenssl) {
    std::string passwordFile = PasswordFile("pass1234");
    char buf[16];
    memset(buf, 'X', sizeof buf);
    getPrivateDecrypt(passwordFile.c_str(), KeyFile().c_str(), buf, 8);
    EXPECT_EQ("pass1234", std::string(buf, 8));
    EXPECT_EQ('X', buf[8]);

    getPrivateDecrypt(passwordFile.c_str(), KeyFile().c_str(), buf, sizeof buf);
    EXPECT_EQ("pass1234", std::string(buf));

    EXPECT_EQ("nine-char",
              dravo_vbn::getPrivateDecryptImpl(PasswordFile("nine-char").c_str(), KeyFile().c_str()));
    EXPECT_TRUE(Lines().empty());
}

// None of these is a failure of the call: each yields an empty password and a zeroed buffer.
TEST_F(PrivateDecryptTest, UnusableKeysAndBlocksGiveAnEmptyPassword) {
    std::string good = PasswordFile("pass1234");
    std::string block = ReadFile(good);
    block[128] ^= 0x01;
    WriteFile(m_dir.Path("damaged.bin"), block);
    WriteFile(m_dir.Path("empty.bin"), "");
    WriteFile(m_dir.Path("short.key"), "QUJDREVGR0g=");
    // Fills the whole read buffer, with no terminator, and restores to more than a PEM buffer holds.
    WriteFile(m_dir.Path("full.key"), std::string(8192, 'A'));
    std::string tooLong = PasswordFile("ten-chars!");

    struct {
        std::string passwordFile;
        std::string keyFile;
    } cases[] = {{good, KeyFile("other")},
                 {m_dir.Path("damaged.bin"), KeyFile()},
                 {m_dir.Path("empty.bin"), KeyFile()},
                 {good, m_dir.Path("short.key")},
                 {good, m_dir.Path("full.key")},
                 {tooLong, KeyFile()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.passwordFile + " " + c.keyFile);
        char buf[16];
        memset(buf, 'X', sizeof buf);
        getPrivateDecrypt(c.passwordFile.c_str(), c.keyFile.c_str(), buf, sizeof buf);
        EXPECT_EQ(std::string(sizeof buf, '\0'), std::string(buf, sizeof buf));
    }
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PrivateDecryptTest, FailuresStopTheProcessAfterBothReports) {
    std::string passwordFile = PasswordFile("pass1234");
    std::string key = KeyFile();
    std::string missing = m_dir.Path("missing");
    char buf[16];
    struct {
        const char* name;
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {"buffer size 0", [&] { getPrivateDecrypt(passwordFile.c_str(), key.c_str(), buf, 0); },
         "crypt 3 getPrivateDecrypt OutBuf is NULL or BufSize == 0\n"
         "EmergencyExit 1 :crypt RSA: OutBuf is NULL or BufSize == 0 in line [0-9]+ of file "
         ".*PasswordHelpers.cpp"},
        {"null buffer", [&] { getPrivateDecrypt(passwordFile.c_str(), key.c_str(), nullptr, 16); },
         "crypt 3 getPrivateDecrypt OutBuf is NULL or BufSize == 0\n"
         "EmergencyExit 1 :crypt RSA: OutBuf is NULL or BufSize == 0 in line"},
        {"buffer shorter than the password",
         [&] { getPrivateDecrypt(passwordFile.c_str(), key.c_str(), buf, 7); },
         "crypt 3 getPrivateDecrypt  BufSize\\[7\\]" GBK_TOO_SMALL
         "\nEmergencyExit 1 :crypt RSA: BufSize" GBK_TOO_SMALL " in line"},
        {"null file name", [&] { getPrivateDecrypt(nullptr, key.c_str(), buf, 16); },
         "crypt 3 getPrivateDecryptImpl RSA:RsaPasswordFile or privateKeyFile is NULL\n"
         "EmergencyExit 1 :crypt RSA: RsaPasswordFile or privateKeyFile is NULL in line"},
        {"missing key file", [&] { getPrivateDecrypt(passwordFile.c_str(), missing.c_str(), buf, 16); },
         "crypt 3 getPrivateDecryptImpl privateKeyFilename\\[" + missing +
             "\\] open error\nEmergencyExit 1 :crypt RSA: privateKeyFilename open error in line"},
        {"missing password file", [&] { getPrivateDecrypt(missing.c_str(), key.c_str(), buf, 16); },
         "crypt 3 getPrivateDecryptImpl inputPassword\\[" + missing +
             "\\] open error\nEmergencyExit 1 :crypt RSA: inputPassword open error in line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                m_capture.EchoToStderr();
                c.call();
            },
            ::testing::ExitedWithCode(1), c.expected);
    }
}
