/*
 * Plays both ends of a key exchange through the public API. A client object prepares a
 * certificate, a relay object that holds a source key checks it and answers with a reply, and the
 * client registers that reply, after which its offline text is encrypted for the relay's source
 * key. The order matters: the reply can be read only with the key pair of the client's latest
 * preparation. Hand-built and altered texts from Framed take the place of one side or the other,
 * and the refusal tests compare return codes and printed messages.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeepSuperviseUserApi.h"
#include "crypt/Base64.h"
#include "crypt/Md5Digest.h"
#include "crypt/RsaKey.h"
#include "deepsupervise/SupervisionTestSupport.h"
#include "support/CapturedStdout.h"

using namespace dravo_deep_supervise;
using ds_test::DecryptBase64Blocks;
using ds_test::FirstKey;
using ds_test::SecondKey;

namespace {

// Expected output is built from this prefix and compared with everything captured, so the wording,
// order and number of messages all count.
const std::string kPrefix = "CDeepSuperviseImpl::dravo_deep_supervise::CDeepSuperviseImpl::";
typedef std::vector<std::string> Parts;

// The carried form, written and read here independently of the module: base64 of a 32-bit little-endian
// length and the stream; the stream is parts of a 16-bit little-endian length and bytes.
std::string Framed(const Parts& parts, int lengthAdjust = 0) {
    // The two size bytes hold at most 65535, so a longer part would be written with a wrong
    // length. A 451-byte PEM key gets the bytes 0xC3 0x01 in front of it.
    std::string stream;
    for (const std::string& part : parts) {
        stream += static_cast<char>(part.size() & 0xFF);
        stream += static_cast<char>(part.size() >> 8);
        stream += part;
    }
    // The adjustment falsifies only the length prefix and leaves the stream alone; passing 1
    // claims one byte more than is there.
    uint32_t length = static_cast<uint32_t>(stream.size() + lengthAdjust);
    std::string framed;
    for (int i = 0; i < 4; ++i) {
        framed += static_cast<char>(length >> (8 * i));
    }
    framed += stream;
    std::string text;
    EXPECT_TRUE(dravo_vbn::Base64EncodeText(framed.data(), static_cast<int>(framed.size()), text));
    return text;
}

// Splits a carried text into its parts by walking from one part length to the next. The checks are
// EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
Parts Unframed(const std::string& text) {
    std::string decoded;
    int length = dravo_vbn::Base64DecodeText(text.data(), static_cast<int>(text.size()), decoded);
    EXPECT_GE(length, 4);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(decoded.data());
    // The top byte is widened to unsigned before the shift, since as an int a value of 0x80 or
    // more would reach the sign bit.
    uint32_t streamLength = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    EXPECT_EQ(static_cast<uint32_t>(length - 4), streamLength);
    Parts parts;
    size_t at = 4;
    // The loop goes on while a whole two-byte length still fits. An empty part takes just those
    // two bytes and is kept as an empty string, so positions in the result stay fixed.
    while (at + 2 <= 4 + streamLength) {
        size_t partLength = bytes[at] | bytes[at + 1] << 8;
        parts.push_back(decoded.substr(at + 2, partLength));
        at += 2 + partLength;
    }
    // This holds only if the last part ends exactly where the stream does, with no stray byte left
    // and no part running past the end.
    EXPECT_EQ(4 + streamLength, at);
    return parts;
}

// Returns the 16 raw digest bytes, not hex text. They may include zero bytes, so the length is
// passed explicitly and the result should not be handled as a C string.
std::string Md5(const std::string& data) {
    unsigned char digest[16];
    EXPECT_EQ(0, dravo_vbn::Md5Digest(data.data(), static_cast<int>(data.size()), digest));
    return std::string(reinterpret_cast<char*>(digest), 16);
}

// The record starts zeroed, so whatever is not set here is empty. Texts must fit their members
// with a terminator, because strcpy does not check the width.
TDSUserInfo UserInfo(const char* appId, const char* authCode, char type = '1') {
    TDSUserInfo info = {};
    strcpy(info.AppID, appId);
    strcpy(info.AuthCode, authCode);
    info.EncryptType = type;
    return info;
}

struct TApiDelete {
    void operator()(CDeepSuperviseUserApi* api) const { delete api; }
};
// Owns an object made by CreateDeepSuperviseUserApi and deletes it on reset or at the end of the
// scope.
typedef std::unique_ptr<CDeepSuperviseUserApi, TApiDelete> ApiPtr;

// Each test gets two fresh API objects: a relay that already holds the first key as its source
// key, and a client that has none. The client can therefore encrypt nothing until a test gives it
// a key.
class CertificateExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_client.reset(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
        m_relay.reset(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
        ASSERT_TRUE(m_client && m_relay);
        TDSSourcePubKey key = ds_test::SourcePubKey(FirstKey().publicPem);
        ASSERT_EQ(0, m_relay->RegisterSourcePubKey(&key));
    }

    // Runs the client's first step and returns the certificate text. The reported length leaves
    // out the terminator. Every call also replaces the client's key pair, so a reply must be
    // registered before the next call.
    std::string Prepare(TDSUserInfo info) {
        char out[4096];
        int outLen = 0;
        EXPECT_EQ(0, m_client->PrepareUserCertificate(&info, out, sizeof out, &outLen));
        EXPECT_EQ(strlen(out), static_cast<size_t>(outLen));
        return out;
    }

    int Check(CDeepSuperviseUserApi* relay, TDSUserInfo info, const std::string& certificate,
              std::string* reply, int outSize = 4096) {
        // The real buffer stays at 4096 bytes whatever outSize says, so a test can announce a
        // small size without a small buffer. On a refusal the reply string keeps its earlier
        // content.
        std::string out(4096, '\0');
        int outLen = 0;
        int result = relay->CheckProxyUserCertificate(&info, certificate.c_str(), &out[0], outSize, &outLen);
        if (result == 0) {
            EXPECT_EQ(strlen(out.c_str()), static_cast<size_t>(outLen));
            *reply = out.c_str();
        }
        return result;
    }

    // The offline text the client now encrypts, decrypted with privatePem.
    std::string ClientText(const std::string& privatePem) {
        char out[1024];
        int outLen = 0;
        EXPECT_EQ(0, m_client->GetOfflineInfo(out, sizeof out, &outLen, "13800000000", "INV01"));
        // The offline text ends in a check code that is not part of the base64 data. This call
        // verifies it and cuts it off in place, which has to happen before decryption.
        EXPECT_TRUE(m_client->CheckAdditionalEncryptedInfo(out, &outLen, nullptr));
        return DecryptBase64Blocks(out, privatePem, '1');
    }

    ApiPtr m_client;
    ApiPtr m_relay;
};

}  // namespace

// The same GetOfflineInfo call is refused with -3 before the exchange and works after it, which
// shows that the registered reply supplied the key.
TEST_F(CertificateExchangeTest, ClientGetsTheRelaysSourceKey) {
    TDSUserInfo info = UserInfo("client_app", "auth-code-123");
    char out[1024];
    int outLen = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, m_client->GetOfflineInfo(out, sizeof out, &outLen, "13800000000", "INV01"));
    // One refusal prints two lines, the first from the inner encryption step and the second from
    // the API call around it, which has a different prefix.
    EXPECT_EQ(kPrefix + "EncryptLocalSysInfo, public key is not registerd !\n" +
                  "dravo_deep_supervise::CDeepSuperviseUserApiImpl::GetOfflineInfo failed. retVal [-3]\n",
              dravo_vbn::test::CapturedStdout());

    std::string reply;
    ASSERT_EQ(0, Check(m_relay.get(), info, Prepare(info), &reply));
    ASSERT_EQ(0, m_client->RegisterRspUserCertificate(reply.c_str()));
    std::string text = ClientText(FirstKey().privatePem);
    EXPECT_EQ("6@", text.substr(0, 2));
    // The collection time in the middle changes from run to run, so only the ends are compared.
    // The tail is 20 characters long: three separators, 11 for the phone number, 5 for the
    // investor ID and the closing mark.
    EXPECT_EQ("@13800000000@INV01@2", text.substr(text.size() - 20));
}

TEST_F(CertificateExchangeTest, TheSslV23PaddingAlsoCarriesTheKey) {
    // Type '3' covers only the exchange: it travels in the certificate and comes back in part 1 of
    // the reply. ClientText still decrypts with '1', because the offline text does not use the
    // padding of the exchange.
    TDSUserInfo info = UserInfo("client_app", "auth", '3');
    std::string reply;
    ASSERT_EQ(0, Check(m_relay.get(), info, Prepare(info), &reply));
    EXPECT_EQ("3", Unframed(reply)[1]);
    ASSERT_EQ(0, m_client->RegisterRspUserCertificate(reply.c_str()));
    EXPECT_EQ("6@", ClientText(FirstKey().privatePem).substr(0, 2));
}

// Pins the four parts in order: public key as PEM, encryption type, app ID and the raw digest of
// the authorization code, which itself is not sent in clear. It then probes both size limits from
// either side.
TEST_F(CertificateExchangeTest, UserCertificateLayout) {
    TDSUserInfo info = UserInfo("client_app", "auth-code-123");
    std::string certificate = Prepare(info);
    Parts parts = Unframed(certificate);
    ASSERT_EQ(4u, parts.size());
    EXPECT_EQ(0u, parts[0].find("-----BEGIN RSA PUBLIC KEY-----\n"));
    EXPECT_TRUE(dravo_vbn::LoadRsaKey(parts[0].c_str(), true) != nullptr);
    EXPECT_EQ("1", parts[1]);
    EXPECT_EQ("client_app", parts[2]);
    EXPECT_EQ(Md5("auth-code-123"), parts[3]);

    // The stream needs L + n + 25 bytes, and the framed text its own length and a terminator.
    int streamLength = static_cast<int>(parts[0].size()) + 10 + 25;
    char out[4096];
    int outLen = 0;
    testing::internal::CaptureStdout();
    // One byte short of the stream fails at the first step, with a message. The 25 is made of four
    // two-byte part lengths, one type byte and 16 digest bytes; the 10 is the length of
    // client_app.
    EXPECT_EQ(-2, m_client->PrepareUserCertificate(&info, out, streamLength - 1, &outLen));
    EXPECT_EQ(kPrefix + "PrepareUserCertificate, struct to stream failed. retVal [-2]\n",
              dravo_vbn::test::CapturedStdout());
    // The base64 text alone would fit here but its terminator would not, so one byte more makes
    // the difference between -2 and 0.
    EXPECT_EQ(-2,
              m_client->PrepareUserCertificate(&info, out, static_cast<int>(certificate.size()), &outLen));
    EXPECT_EQ(
        0, m_client->PrepareUserCertificate(&info, out, static_cast<int>(certificate.size()) + 1, &outLen));
}

// The message shows the type as a character code, so '5' appears as 53. The unsupported type logs
// a second, general line, whereas the null argument logs just one.
TEST_F(CertificateExchangeTest, PreparationRefusals) {
    char out[4096];
    int outLen = 0;
    TDSUserInfo info = UserInfo("client_app", "auth", '5');
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, m_client->PrepareUserCertificate(&info, out, sizeof out, &outLen));
    EXPECT_EQ(-1, m_client->PrepareUserCertificate(nullptr, out, sizeof out, &outLen));
    EXPECT_EQ(kPrefix + "PrepareUserCertificate, Encryptype [53] not support !\n" + kPrefix +
                  "PrepareUserCertificate, prepare failed. retVal [-1]\n" + kPrefix +
                  "PrepareUserCertificate, input param is NULL !\n",
              dravo_vbn::test::CapturedStdout());
}

TEST_F(CertificateExchangeTest, ReplyLayoutCarriesTheKeyInWhole245ByteChunks) {
    // The client side is played here with a key of the test's own.
    std::string publicPem;
    std::string privatePem;
    ASSERT_EQ(0, dravo_vbn::GenerateRsaKeyPair(publicPem, privatePem));
    TDSUserInfo info = UserInfo("client_app", "auth");
    std::string reply;
    // The certificate is framed by hand because the test needs the private key that matches it,
    // and the API object does not hand its own out.
    ASSERT_EQ(0, Check(m_relay.get(), info, Framed({publicPem, "1", "client_app", Md5("auth")}), &reply));

    Parts parts = Unframed(reply);
    ASSERT_EQ(7u, parts.size());
    EXPECT_EQ("client_app", parts[0]);
    EXPECT_EQ("1", parts[1]);
    EXPECT_EQ("1", parts[2]);
    EXPECT_EQ("app", parts[3]);
    EXPECT_EQ("6", parts[5]);
    // The 451-byte key needs two chunks of 245, so 490 bytes are encrypted, the last 39 of them
    // zero, and give two blocks of 256. If the first key's length changes, these numbers change
    // with it.
    ASSERT_EQ(451u, FirstKey().publicPem.size());
    ASSERT_EQ(512u, parts[6].size());
    // The digest covers the encrypted bytes, not the key inside them, so a receiver can check it
    // before decrypting.
    EXPECT_EQ(Md5(parts[6]), parts[4]);
    std::string base64;
    ASSERT_TRUE(dravo_vbn::Base64EncodeText(parts[6].data(), 512, base64));
    EXPECT_EQ(FirstKey().publicPem + std::string(490 - 451, '\0'),
              DecryptBase64Blocks(base64, privatePem, '1'));
}

// Each case departs from one accepted certificate in a single point, so the code and message
// belong to that point. The accepted certificate is tried again at the end to show that refusals
// leave the relay usable.
TEST_F(CertificateExchangeTest, RelayRefusesABadCertificate) {
    std::string publicPem;
    std::string privatePem;
    ASSERT_EQ(0, dravo_vbn::GenerateRsaKeyPair(publicPem, privatePem));
    TDSUserInfo info = UserInfo("client_app", "auth");
    std::string good = Framed({publicPem, "1", "client_app", Md5("auth")});
    std::string reply;

    testing::internal::CaptureStdout();
    EXPECT_EQ(-3, Check(m_relay.get(), UserInfo("client_app", "wrong"), good, &reply));
    EXPECT_EQ(-1, Check(m_relay.get(), UserInfo("other_app", "auth"), good, &reply));
    // Type '2' is known but still fails: OAEP takes at most 214 bytes under this key size, and the
    // key is cut into chunks of 245. Type '7' is refused earlier, as unsupported.
    EXPECT_EQ(-1, Check(m_relay.get(), info, Framed({publicPem, "2", "client_app", Md5("auth")}), &reply));
    EXPECT_EQ(-1, Check(m_relay.get(), info, Framed({publicPem, "7", "client_app", Md5("auth")}), &reply));
    // The encrypted key alone takes 512 bytes, so a size of 500 cannot hold even the stream.
    EXPECT_EQ(-2, Check(m_relay.get(), info, good, &reply, 500));
    const std::string check = kPrefix + "CheckProxyUserCertificate, check certificate failed. retVal ";
    const std::string kernel = kPrefix + "CheckKernelUserCertificate, ";
    EXPECT_EQ(kernel + "md5 check faield\n" + check + "[-3]\n" + kernel +
                  "appId check failed. UserAppID[other_app], UserCert AppID[client_app] !\n" + check +
                  "[-1]\n" + kernel + "public_encrypt faield\n" + check + "[-1]\n" + kernel +
                  "encrypt type [55] not support\n" + check + "[-1]\n" + kPrefix +
                  "CheckProxyUserCertificate, struct to stream failed. retVal [-2]\n",
              dravo_vbn::test::CapturedStdout());

    // Malformed texts: not base64, a length prefix beyond the stream, a stream cut inside a part, parts that
    // do not fit their members, a type part of two bytes, a short digest.
    std::string malformed[] = {
        "!!!!!!!!",
        "QUJD",
        Framed({publicPem, "1", "client_app", Md5("auth")}, 1),
        good.substr(0, good.size() - 8),
        Framed({publicPem, "1", "client_app"}),
        Framed({std::string(2048, 'k'), "1", "client_app", Md5("auth")}),
        Framed({publicPem, "1", std::string(31, 'a'), Md5("auth")}),
        Framed({publicPem, "11", "client_app", Md5("auth")}),
        Framed({publicPem, "1", "client_app", Md5("auth").substr(0, 15)}),
    };
    // Unlike the refusals above, these print nothing. The text QUJD, for example, is valid base64
    // but decodes to three bytes, fewer than the four of the length prefix.
    testing::internal::CaptureStdout();
    for (const std::string& text : malformed) {
        EXPECT_EQ(-1, Check(m_relay.get(), info, text, &reply)) << text;
    }
    EXPECT_EQ("", dravo_vbn::test::CapturedStdout());
    EXPECT_EQ(0, Check(m_relay.get(), info, good, &reply));
}

// A relay with no source key cannot answer a proxy check, yet the source check accepts the same
// certificate and sends a reply without a key.
TEST_F(CertificateExchangeTest, WithoutASourceKeyOnlyTheSourceCheckAnswers) {
    ApiPtr relay(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
    std::string publicPem;
    std::string privatePem;
    ASSERT_EQ(0, dravo_vbn::GenerateRsaKeyPair(publicPem, privatePem));
    TDSUserInfo info = UserInfo("client_app", "auth");
    std::string certificate = Framed({publicPem, "1", "client_app", Md5("auth")});
    std::string reply;
    EXPECT_EQ(-3, Check(relay.get(), info, certificate, &reply));

    char out[4096];
    int outLen = 0;
    ASSERT_EQ(0, relay->CheckSourceEncryptCertificate(&info, certificate.c_str(), out, sizeof out, &outLen));
    Parts parts = Unframed(out);
    // The reply still has seven parts, as an empty part keeps its two length bytes. The digest is
    // that of empty data, so it agrees with the empty key part.
    ASSERT_EQ(7u, parts.size());
    EXPECT_EQ("", parts[3]);
    EXPECT_EQ("", parts[6]);
    EXPECT_EQ(Md5(""), parts[4]);

    testing::internal::CaptureStdout();
    TDSUserInfo wrong = UserInfo("client_app", "wrong");
    EXPECT_EQ(-3,
              relay->CheckSourceEncryptCertificate(&wrong, certificate.c_str(), out, sizeof out, &outLen));
    EXPECT_EQ(kPrefix + "CheckKernelUserCertificate, md5 check faield\n" + kPrefix +
                  "CheckSourceEncryptCertificate, check kernel certificate failed. retVal [-3]\n",
              dravo_vbn::test::CapturedStdout());
}

// Registers a good reply first, then offers bad ones and checks that the client goes on encrypting
// with the key it had.
TEST_F(CertificateExchangeTest, ClientRefusesABadReplyAndKeepsItsKey) {
    TDSUserInfo info = UserInfo("client_app", "auth");
    std::string reply;
    ASSERT_EQ(0, Check(m_relay.get(), info, Prepare(info), &reply));
    ASSERT_EQ(0, m_client->RegisterRspUserCertificate(reply.c_str()));
    Parts parts = Unframed(reply);

    Parts altered = parts;
    // Flipping one bit of the encrypted key makes it disagree with the digest in part 4, which is
    // left as it was.
    altered[6][100] ^= 1;
    Parts digestType = parts;
    digestType[5] = "5";
    Parts badType = parts;
    badType[1] = "8";
    const std::string failed =
        kPrefix + "RegisterRspUserCertificate, register certificate failed. retVal [-1]\n";
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, m_client->RegisterRspUserCertificate(Framed(altered).c_str()));
    EXPECT_EQ(-1, m_client->RegisterRspUserCertificate(Framed(digestType).c_str()));
    EXPECT_EQ(-1, m_client->RegisterRspUserCertificate(Framed(badType).c_str()));
    EXPECT_EQ(-1, m_client->RegisterRspUserCertificate(nullptr));
    // In the digest type message 53 is the '5' put into the reply and 54 is '6', the value seen in
    // a good one. The digest is printed as a C string, so the expected text goes through c_str()
    // to stop at the same zero byte.
    EXPECT_EQ(kPrefix + "RegisterRspUserCertificate, MD5 check failed !\n" + failed + kPrefix +
                  "RegisterRspUserCertificate, DgstType [54] not support \n And SourceDgstType is [53]\n "
                  "srcdgstrlt is[" +
                  std::string(parts[4].c_str()) + "]\n srcdgstlen is[16]\n" + failed + kPrefix +
                  "RegisterRspUserCertificate, pub key type[56] not support !\n" + failed + kPrefix +
                  "RegisterRspUserCertificate, input param is NULL !\n",
              dravo_vbn::test::CapturedStdout());

    // Malformed replies are refused without a message.
    Parts longAppId = parts;
    longAppId[3] = std::string(64, 'a');
    Parts oddCipher = parts;
    // 300 bytes are not a whole number of 256-byte blocks. The digest no longer matches either,
    // but no digest message is expected, so the length has to be judged first.
    oddCipher[6].resize(300);
    Parts noCipher(parts.begin(), parts.end() - 1);
    testing::internal::CaptureStdout();
    for (const Parts& bad : {longAppId, oddCipher, noCipher}) {
        EXPECT_EQ(-1, m_client->RegisterRspUserCertificate(Framed(bad).c_str()));
    }
    // AAAA decodes to three bytes, too few for the length prefix.
    EXPECT_EQ(-1, m_client->RegisterRspUserCertificate("AAAA"));
    EXPECT_EQ("", dravo_vbn::test::CapturedStdout());
    EXPECT_EQ("6@", ClientText(FirstKey().privatePem).substr(0, 2));

    // A reply to an earlier preparation no longer decrypts once the key pair is replaced.
    Prepare(info);
    testing::internal::CaptureStdout();
    // The digest inside the old reply still matches, so this refusal comes only at the decryption,
    // with the private key that has since been replaced.
    EXPECT_EQ(-1, m_client->RegisterRspUserCertificate(reply.c_str()));
    EXPECT_EQ(kPrefix + "RegisterRspUserCertificate, private_decrypt failed !\n" + failed,
              dravo_vbn::test::CapturedStdout());
}

// Two ways of setting the key have different rules: direct registration succeeds once per object,
// while a reply may replace the key later, even one that was registered directly.
TEST_F(CertificateExchangeTest, DirectRegistrationCountsOnceButRepliesStillReplaceTheKey) {
    TDSSourcePubKey first = ds_test::SourcePubKey(FirstKey().publicPem);
    TDSSourcePubKey empty = {};
    testing::internal::CaptureStdout();
    // An all-empty key gets the same answer as a null pointer. Neither refusal uses up the single
    // registration, as the next valid call shows.
    EXPECT_EQ(-1, m_client->RegisterSourcePubKey(&empty));
    EXPECT_EQ(-1, m_client->RegisterSourcePubKey(nullptr));
    EXPECT_EQ(0, m_client->RegisterSourcePubKey(&first));
    EXPECT_EQ(-1, m_client->RegisterSourcePubKey(&first));
    EXPECT_EQ(kPrefix + "RegisterSourcePubKey, input param is NULL !\n" + kPrefix +
                  "RegisterSourcePubKey, input param is NULL !\n" + kPrefix +
                  "RegisterSourcePubKey, RegisterSourcePubKey can only be used one time.\n",
              dravo_vbn::test::CapturedStdout());
    EXPECT_EQ("6@", ClientText(FirstKey().privatePem).substr(0, 2));

    ApiPtr relay(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
    TDSSourcePubKey second = ds_test::SourcePubKey(SecondKey().publicPem);
    ASSERT_EQ(0, relay->RegisterSourcePubKey(&second));
    TDSUserInfo info = UserInfo("client_app", "auth");
    std::string reply;
    ASSERT_EQ(0, Check(relay.get(), info, Prepare(info), &reply));
    ASSERT_EQ(0, m_client->RegisterRspUserCertificate(reply.c_str()));
    // Decrypting with the second private key proves that the key was replaced, since text made for
    // the first key would not open with it.
    EXPECT_EQ("6@", ClientText(SecondKey().privatePem).substr(0, 2));
}
