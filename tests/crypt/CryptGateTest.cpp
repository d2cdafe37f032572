// The crypt helpers enter the TLS library only through its gate: once the gate is closed, whether for the
// process's exit or by the TLS library's own clean-up, each of them refuses at once instead of calling in.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "LocalEncrypt.h"
#include "crypt/Base64.h"
#include "crypt/CryptTestSupport.h"
#include "crypt/KeyFileLayout.h"
#include "crypt/Md5Digest.h"
#include "crypt/PasswordHelpers.h"
#include "crypt/RsaCipher.h"
#include "crypt/RsaKey.h"
#include "sslnetwork/SslLibraryGate.h"

namespace {

using namespace dravo_vbn;

// Keys made while the gate is open, for the helpers that need one, and a text encrypted with them then, so
// that a decryption that came in would succeed.
std::string g_PublicKey;
std::string g_PrivateKey;
unsigned char g_Cipher[512];
const char kSha[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
char g_Stored[128];

void MakeKeys() {
    GenerateRsaKeyPair(g_PublicKey, g_PrivateKey);
    RsaPublicEncryptTyped("abc", 3, g_PublicKey.c_str(), g_Cipher, sizeof g_Cipher, '1');
    encodeDBPasswd(kSha, g_Stored, sizeof g_Stored);
}

// A comparison the gate refuses is no wrong password: its line says that nothing was compared, and why.
std::string RefusedComparisonUnsaid(const char* cause) {
    crypt_test::CReportCapture capture;
    if (compareSaltSha256(kSha, g_Stored)) {
        return "compared";
    }
    std::string said;
    for (const std::string& line : capture.Lines()) {
        said += line;
    }
    if (said.find("\xc3\xdc\xc2\xeb") != std::string::npos) {
        return "said the passwords differ";
    }
    return said.find(std::string("the passwords were not compared: ") + cause) != std::string::npos
               ? std::string()
               : "did not say why: " + said;
}

// The helpers that came into the TLS library, each by its name; empty when all refused.
std::string HelpersThatCameIn() {
    std::string cameIn;
    const auto note = [&](bool refused, const char* name) {
        if (!refused) {
            cameIn += std::string(name) + " ";
        }
    };
    unsigned char digest[16];
    note(Md5Digest("abc", 3, digest) == -1, "Md5Digest");
    std::string text;
    note(!Base64EncodeText("abc", 3, text), "Base64EncodeText");
    note(Base64DecodeText("YWJj", 4, text) <= 0, "Base64DecodeText");
    unsigned char cipher[512];
    note(RsaPublicEncryptTyped("abc", 3, g_PublicKey.c_str(), cipher, sizeof cipher, '1') < 0,
         "RsaPublicEncryptTyped");
    note(RsaPrivateDecryptTyped(g_Cipher, 256, g_PrivateKey.c_str(), cipher, sizeof cipher, '1') < 0,
         "RsaPrivateDecryptTyped");
    note(!LoadRsaKey(g_PrivateKey.c_str(), false), "LoadRsaKey");
    std::string publicPem, privatePem;
    note(GenerateRsaKeyPair(publicPem, privatePem) != 0, "GenerateRsaKeyPair");
    note(MakeRandomSalt(8).empty(), "MakeRandomSalt");
    std::string arranged;
    note(!ArrangeKeyFile(g_PrivateKey.data(), static_cast<int>(g_PrivateKey.size()), arranged),
         "ArrangeKeyFile");
    char hashed[128] = {};
    note(!encodeSha256("user", "password", hashed, sizeof hashed), "encodeSha256");
    char stored[128] = {};
    encodeDBPasswd("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", stored, sizeof stored);
    note(stored[0] == '\0', "encodeDBPasswd");
    return cameIn;
}

const char* g_pCause = "";

// Runs after the gate's own exit handler, registered after it.
void ProbeAtExit() {
    const std::string cameIn = HelpersThatCameIn();
    if (!cameIn.empty()) {
        fprintf(stderr, "came in: %s\n", cameIn.c_str());
    }
    const std::string unsaid = RefusedComparisonUnsaid(g_pCause);
    if (!unsaid.empty()) {
        fprintf(stderr, "compareSaltSha256 %s\n", unsaid.c_str());
    }
    _exit(cameIn.empty() && unsaid.empty() ? 0 : 1);
}

// Runs in the death test's child, where nothing has made the gate yet.
void ProbeOnceTheGateClosesForExit() {
    // Either closes it first: OpenSSL's own clean-up, registered at its first use after the gate's exit
    // handler, runs before it.
    g_pCause = "";
    atexit(ProbeAtExit);
    CSslLibraryGate::Instance();
    MakeKeys();
    exit(3);
}

void ProbeOnceTheTlsLibraryIsCleanedUp() {
    g_pCause = "the TLS library has been cleaned up";
    CSslLibraryGate::Instance();
    MakeKeys();
    OPENSSL_cleanup();
    ProbeAtExit();
}

TEST(CryptGateTest, OnceTheGateClosesForExitNoHelperCallsIntoTheTlsLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProbeOnceTheGateClosesForExit(), testing::ExitedWithCode(0), "");
}

TEST(CryptGateTest, OnceTheTlsLibraryIsCleanedUpNoHelperCallsIntoIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProbeOnceTheTlsLibraryIsCleanedUp(), testing::ExitedWithCode(0), "");
}

}  // namespace
