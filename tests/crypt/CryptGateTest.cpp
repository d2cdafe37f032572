// The crypt helpers enter the TLS library only through its gate: once the gate is closed, whether for the
// process's exit or by the TLS library's own clean-up, each of them refuses at once instead of calling in.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LocalEncrypt.h"
#include "crypt/Base64.h"
#include "crypt/CryptTestSupport.h"
#include "crypt/KeyFileLayout.h"
#include "crypt/Md5Digest.h"
#include "crypt/PasswordHelpers.h"
#include "crypt/RsaCipher.h"
#include "crypt/RsaKey.h"
#include "platform/BoundedWait.h"
#include "platform/ExitDeadline.h"
#include "sslnetwork/SslLibraryGate.h"
#include "support/CapturedStdout.h"
#include "support/ChildProcess.h"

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
crypt_test::CTempDir* g_pFiles = nullptr;

// The calls whose refusal is not said in the line of the refused cause, each by its name; empty when each
// is. The password file and the key file are read before the refusal: any bytes do.
std::string RefusalsUnsaid(const char* cause) {
    crypt_test::CReportCapture capture;
    testing::internal::CaptureStdout();
    char hashed[128] = {};
    encodeSha256("user", "password", hashed, sizeof hashed);
    char stored[128] = {};
    encodeDBPasswd(kSha, stored, sizeof stored);
    char password[16] = {};
    getPrivateDecrypt(g_pFiles->Path("password").c_str(), g_pFiles->Path("key").c_str(), password,
                      sizeof password);
    unsigned char digest[16];
    Md5Digest("abc", 3, digest);
    const std::string printed = test::CapturedStdout();
    std::string reported;
    for (const std::string& line : capture.Lines()) {
        reported += line + "\n";
    }
    std::string unsaid;
    for (const char* said : {"encodeSha256: no hash was made: ", "encodeDBPasswd: no stored value was made: ",
                             "getPrivateDecrypt: the password was not decrypted: "}) {
        if (reported.find(std::string(said) + cause) == std::string::npos) {
            unsaid += std::string(said) + "...; ";
        }
    }
    if (printed.find(std::string("Warning: Md5Digest was not done: ") + cause) == std::string::npos) {
        unsaid += "Md5Digest was not done: ...; ";
    }
    return unsaid.empty() ? unsaid : unsaid + "said:\n" + reported + printed;
}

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
    const std::string refusalsUnsaid = RefusalsUnsaid(g_pCause);
    if (!refusalsUnsaid.empty()) {
        fprintf(stderr, "unsaid: %s\n", refusalsUnsaid.c_str());
    }
    delete g_pFiles;
    _exit(cameIn.empty() && unsaid.empty() && refusalsUnsaid.empty() ? 0 : 1);
}

void MakeFiles() {
    g_pFiles = new crypt_test::CTempDir;
    crypt_test::WriteFile(g_pFiles->Path("password"), std::string(256, 'p'));
    crypt_test::WriteFile(g_pFiles->Path("key"), "a2V5");
}

// Runs in the death test's child, where nothing has made the gate yet.
void ProbeOnceTheGateClosesForExit() {
    // Either closes it first: OpenSSL's own clean-up, registered at its first use after the gate's exit
    // handler, runs before it.
    g_pCause = "";
    atexit(ProbeAtExit);
    CSslLibraryGate::Instance();
    MakeKeys();
    MakeFiles();
    exit(3);
}

void ProbeOnceTheTlsLibraryIsCleanedUp() {
    g_pCause = "the TLS library has been cleaned up";
    CSslLibraryGate::Instance();
    MakeKeys();
    MakeFiles();
    OPENSSL_cleanup();
    ProbeAtExit();
}

// The first cause is the one said: the exit that comes after the clean-up closes the gate again.
void ProbeAnExitAfterTheCleanUp() {
    g_pCause = "the TLS library has been cleaned up";
    atexit(ProbeAtExit);
    CSslLibraryGate::Instance();
    MakeKeys();
    MakeFiles();
    OPENSSL_cleanup();
    exit(3);
}

// A clean-up the application made a moment before its exit, with no thread inside to give up, leaves the exit
// its whole bound: the exit's start moves back only to a clean-up's wait that gave a thread up.
void ProbeAnExitAMomentAfterACleanUpThatWaitedForNone() {
    CSslLibraryGate::Instance();
    // The TLS library cleans up, and calls the gate, only once it has been started.
    MakeKeys();
    OPENSSL_cleanup();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CExitDeadline::Begin();
    const int leftMs = CExitDeadline::LeftMs(CExitDeadline::kBoundMs);
    if (leftMs < CExitDeadline::kBoundMs - 500) {
        fprintf(stderr, "the exit began with %d ms of its bound left\n", leftMs);
        _exit(1);
    }
    _exit(0);
}

TEST(CryptGateTest, OnceTheGateClosesForExitNoHelperCallsIntoTheTlsLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProbeOnceTheGateClosesForExit(), testing::ExitedWithCode(0), "");
}

TEST(CryptGateTest, OnceTheTlsLibraryIsCleanedUpNoHelperCallsIntoIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProbeOnceTheTlsLibraryIsCleanedUp(), testing::ExitedWithCode(0), "");
}

TEST(CryptGateTest, AnExitAfterTheCleanUpSaysTheCleanUpInEachRefusal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProbeAnExitAfterTheCleanUp(), testing::ExitedWithCode(0), "");
}

TEST(CryptGateTest, AnExitAMomentAfterACleanUpThatWaitedForNoneKeepsItsWholeBound) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ProbeAnExitAMomentAfterACleanUpThatWaitedForNone(), testing::ExitedWithCode(0), "");
}

// An exit that comes while a fork waits for a slow pass: one thread holds a pass for longer than the fork
// waits; a fork waits for it from 300 ms; main exits at 600 ms; a third thread hashes every 20 ms. Whatever
// the fork does next, the gate stays closed: no pass comes in once one was refused, the fork waits for the
// slow pass no more once the gate closed, and a fork made a second after the first returned returns at once.
const int kSlowPassMs = 5500;
std::atomic<bool> g_bPassRefused(false);
std::atomic<int> g_nCameInAfterRefusal(0);
std::atomic<long long> g_nFirstForkMs(-1);
std::atomic<long long> g_nSecondForkMs(-1);
std::atomic<bool> g_bForksDone(false);

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Registered before the gate's handler, and so run after it: the gate is closed for the exit by then.
void JudgeTheForksAtExit() {
    CBoundedWait(30000).Until([] { return g_bForksDone.load(); });
    // Room for a few more hashes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string faults;
    if (!g_bForksDone) {
        faults += "the forks did not return; ";
    }
    if (g_nCameInAfterRefusal > 0) {
        faults += std::to_string(g_nCameInAfterRefusal.load()) + " passes came in after one was refused; ";
    }
    // The close comes 300 ms after the first fork began to wait.
    if (g_nFirstForkMs < 0 || g_nFirstForkMs > 2500) {
        faults += "the fork waiting at the close took " + std::to_string(g_nFirstForkMs.load()) + " ms; ";
    }
    if (g_nSecondForkMs < 0 || g_nSecondForkMs > 2000) {
        faults += "the fork after the close took " + std::to_string(g_nSecondForkMs.load()) + " ms; ";
    }
    if (!faults.empty()) {
        fprintf(stderr, "%s\n", faults.c_str());
    }
    _exit(faults.empty() ? 0 : 1);
}

void CleanUpTheTlsLibraryAtExit() {
    OPENSSL_cleanup();
}

void ExitWhileAForkWaitsForASlowPass(bool applicationCleansUp) {
    atexit(JudgeTheForksAtExit);
    CSslLibraryGate::Instance();
    MakeKeys();
    if (applicationCleansUp) {
        // Registered after the gate's handler: it runs first, the process's exit closing the gate there.
        atexit(CleanUpTheTlsLibraryAtExit);
    }
    std::atomic<bool> slowIn(false);
    // The threads never end: the process ends under them, with no thread of its left unjoined.
    new std::thread([&] {
        {
            CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
            slowIn = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(kSlowPassMs));
        }
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    CBoundedWait(30000).Until([&] { return slowIn.load(); });
    new std::thread([] {
        for (;;) {
            char hashed[128];
            // Into a TLS library cleaned up, were the gate open again.
            encodeSha256("user", "password", hashed, sizeof hashed);
            CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
            if (!pass) {
                g_bPassRefused = true;
            } else if (g_bPassRefused) {
                g_nCameInAfterRefusal++;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    new std::thread([] {
        const auto timedFork = [] {
            const auto start = std::chrono::steady_clock::now();
            const pid_t child = fork();
            if (child == 0) {
                _exit(0);
            }
            const long long forkMs = MsSince(start);
            test::AwaitEnd(child, 30000);
            return forkMs;
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_nFirstForkMs = timedFork();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        g_nSecondForkMs = timedFork();
        g_bForksDone = true;
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    exit(0);
}

TEST(CryptGateTest, AGateThatExitClosedWhileAForkWaitedForAPassStaysClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileAForkWaitsForASlowPass(false), testing::ExitedWithCode(0), "");
}

TEST(CryptGateTest, AGateThatTheApplicationsCleanUpClosedAtExitWhileAForkWaitedForAPassStaysClosed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileAForkWaitsForASlowPass(true), testing::ExitedWithCode(0), "");
}

}  // namespace
