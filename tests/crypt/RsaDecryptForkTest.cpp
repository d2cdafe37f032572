// A private-key decryption is one stay inside the TLS library's gate, from reading the key to the last
// free: a fork that comes while the RSA operation itself runs waits for it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/rsa.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "crypt/RsaCipher.h"
#include "crypt/RsaKey.h"
#include "platform/BoundedWait.h"
#include "platform/ForkHeld.h"
#include "sslnetwork/SslLibraryGate.h"

namespace {

using namespace dravo_vbn;

// Long enough for a fork that does not wait for the decryption to reach its later holds on a loaded
// machine: a fork that waits, as it must, holds the decryption this long.
const int kDecryptPauseMs = 1000;
const int kHangMs = 60000;

// Stops the TLS library's RSA private-key operation on its way in, until a fork's holds after the gate's
// run or the pause has passed, and notes whether they ran while it was stopped.
class CDecryptMeetsFork final : public CForkHeld {
public:
    CDecryptMeetsFork() : m_Method(RSA_meth_dup(RSA_PKCS1_OpenSSL())) {
        s_pWatch = this;
        RSA_meth_set_priv_dec(m_Method, PausedPrivateDecrypt);
        RSA_set_default_method(m_Method);
        JoinForkHolds(FORK_HELD_LAST);
    }
    ~CDecryptMeetsFork() override {
        LeaveForkHolds();
        RSA_set_default_method(RSA_PKCS1_OpenSSL());
        RSA_meth_free(m_Method);
        s_pWatch = nullptr;
    }
    CDecryptMeetsFork(const CDecryptMeetsFork&) = delete;
    CDecryptMeetsFork& operator=(const CDecryptMeetsFork&) = delete;

    bool AwaitDecrypting() {
        return CBoundedWait(kHangMs).Until([&] { return m_bDecrypting.load(); });
    }
    bool ForkHeldBesideDecrypt() const { return m_bHeldBesideDecrypt; }

private:
    void HoldForFork() override {
        m_bHeldBesideDecrypt = m_bHeldBesideDecrypt || m_bDecrypting;
        m_bHeld = true;
    }
    void ReleaseAfterFork() override {}

    static int PausedPrivateDecrypt(int length, const unsigned char* from, unsigned char* to, RSA* key,
                                    int padding) {
        s_pWatch->m_bDecrypting = true;
        CBoundedWait(kDecryptPauseMs).Until([] { return s_pWatch->m_bHeld.load(); });
        const int result = RSA_meth_get_priv_dec(RSA_PKCS1_OpenSSL())(length, from, to, key, padding);
        s_pWatch->m_bDecrypting = false;
        return result;
    }

    static CDecryptMeetsFork* s_pWatch;
    RSA_METHOD* const m_Method;
    std::atomic<bool> m_bDecrypting{false};
    std::atomic<bool> m_bHeld{false};
    std::atomic<bool> m_bHeldBesideDecrypt{false};
};

CDecryptMeetsFork* CDecryptMeetsFork::s_pWatch = nullptr;

TEST(RsaDecryptForkTest, AForkThatComesDuringTheRsaOperationWaitsForTheDecryption) {
    CSslLibraryGate::Instance();
    std::string publicPem, privatePem;
    ASSERT_EQ(0, GenerateRsaKeyPair(publicPem, privatePem));
    unsigned char cipher[512];
    const int cipherLength = RsaPublicEncryptTyped("abc", 3, publicPem.c_str(), cipher, sizeof cipher, '1');
    ASSERT_EQ(256, cipherLength);

    CDecryptMeetsFork watch;
    int decrypted = 0;
    unsigned char plain[512];
    std::thread decrypting([&] {
        decrypted =
            RsaPrivateDecryptTyped(cipher, cipherLength, privatePem.c_str(), plain, sizeof plain, '1');
    });
    ASSERT_TRUE(watch.AwaitDecrypting());
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(child, waitpid(child, nullptr, 0));
    decrypting.join();
    EXPECT_FALSE(watch.ForkHeldBesideDecrypt());
    ASSERT_EQ(3, decrypted);
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(plain), 3));
}

}  // namespace
