// The supervision holder's states and caches: the certificate request made once per user information,
// certification by a verified reply only, local information collected once after it, and the relay's
// check answered with the key the reply registered.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "datastruct/MD5.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"

namespace {

using dravo_deep_supervise::CDeepSuperviseUserApi;
using dravo_deep_supervise::TDSSourcePubKey;
using dravo_deep_supervise::TDSUserInfo;
using login_test::SetText;

// The members not set here stay zero from the `= {}`. The functions under test take a non-const
// pointer, so the helpers below take this record by value and each call works on its own copy.
TDSUserInfo UserInfo(const std::string& appId, const std::string& authCode) {
    TDSUserInfo info = {};
    SetText(info.AppID, appId);
    SetText(info.AuthCode, authCode);
    info.EncryptType = '1';
    return info;
}

// The exchange's side: answers certificate requests with a source key made at test time.
class CTestRelay {
public:
    CTestRelay() : m_api(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()) {
        TDSSourcePubKey key = {};
        SetText(key.PubKey, login_test::TestSourcePublicKey());
        key.EncryptType = '1';
        SetText(key.AppID, "exchange");
        EXPECT_EQ(0, m_api->RegisterSourcePubKey(&key));
    }
    // EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
    // function that returns one. A failed check therefore marks the test as failed but still
    // returns whatever length says, which is the empty string if the call left it at 0.
    std::string Answer(TDSUserInfo info, const std::string& request) {
        char reply[8192];
        int length = 0;
        EXPECT_EQ(0, m_api->CheckProxyUserCertificate(&info, request.c_str(), reply, sizeof reply, &length));
        return std::string(reply, length);
    }

private:
    std::unique_ptr<CDeepSuperviseUserApi> m_api;
};

// Gives the request text on success and "error " with the result code otherwise, for example
// "error -2", so one string comparison covers both outcomes.
std::string Prepare(CQrvcDSApiHolder* holder, TDSUserInfo info, int outSize = 10240) {
    std::string out(outSize, '\0');
    int length = 0;
    const int result = holder->PrepareUserCertificate(&info, &out[0], outSize, &length);
    return result == 0 ? out.substr(0, length) : "error " + std::to_string(result);
}

// A holder with no verified reply refuses collection with -2, and its hash is empty. A text that
// is no reply is refused with -1 and leaves the holder uncertified.
TEST(DSApiHolderTest, NothingIsCollectedBeforeCertification) {
    CQrvcDSApiHolder holder;
    char out[4096];
    int length = 0;
    char status = '0';
    EXPECT_EQ(-2, holder.GetUserLocalSystemInfo(out, sizeof out, &length, &status));
    EXPECT_FALSE(holder.IsCertified());
    EXPECT_FALSE(holder.HasLocalInfo());
    EXPECT_EQ(holder.GetLocalInfoHash(), "");
    EXPECT_EQ(-1, holder.RegisterRspUserCertificate("not a certificate reply"));
    EXPECT_FALSE(holder.IsCertified());
}

// A fresh request carries a fresh key pair, so an equal text is the cached one.
TEST(DSApiHolderTest, TheRequestIsMadeOncePerUserInformation) {
    CQrvcDSApiHolder holder;
    const std::string first = Prepare(&holder, UserInfo("app", "code"));
    // Without this check the test could pass on failures: two refusals both give a text such as
    // "error -2" and would compare equal. A real request is far longer than that.
    ASSERT_GT(first.size(), 100u);
    EXPECT_EQ(Prepare(&holder, UserInfo("app", "code")), first);
    // A buffer of exactly the text's size is refused even though the request is already cached,
    // and the next call with one byte more gets that same cached text, so a refusal does not drop
    // it.
    EXPECT_EQ(Prepare(&holder, UserInfo("app", "code"), static_cast<int>(first.size())), "error -2")
        << "room for the text and its terminator";
    EXPECT_EQ(Prepare(&holder, UserInfo("app", "code"), static_cast<int>(first.size() + 1)), first);
    // A changed AuthCode alone makes a new request, and that one is cached in its turn.
    const std::string other = Prepare(&holder, UserInfo("app", "other code"));
    EXPECT_NE(other, first);
    EXPECT_EQ(Prepare(&holder, UserInfo("app", "other code")), other);
}

TEST(DSApiHolderTest, AVerifiedReplyCertifiesAndLocalInformationIsCollectedOnce) {
    CQrvcDSApiHolder holder;
    CTestRelay relay;
    const TDSUserInfo info = UserInfo("app", "code");
    // The request comes first because the relay's answer is made from its text, and the holder
    // must still hold that request when the answer is registered.
    const std::string request = Prepare(&holder, info);

    // Dropping the first four characters spoils the reply. The refusal must leave the request
    // usable, since a whole reply to the same request is accepted next.
    EXPECT_EQ(-1, holder.RegisterRspUserCertificate(
                      relay.Answer(UserInfo("app", "code"), request).substr(4).c_str()))
        << "a damaged reply";
    EXPECT_FALSE(holder.IsCertified());
    ASSERT_EQ(0, holder.RegisterRspUserCertificate(relay.Answer(info, request).c_str()));
    EXPECT_TRUE(holder.IsCertified());
    // Once certified, the holder returns 0 for a text it refused with -1 in the first test, so a
    // late or repeated reply cannot undo the certification.
    EXPECT_EQ(0, holder.RegisterRspUserCertificate("not a certificate reply")) << "certified already";

    char out[4096];
    int length = 0;
    char status = 'x';
    ASSERT_EQ(0, holder.GetUserLocalSystemInfo(out, sizeof out, &length, &status));
    const std::string collected(out, length);
    // Either status is accepted here; the cached call below must then repeat whichever one came.
    EXPECT_TRUE(status == '0' || status == '3') << status;
    EXPECT_TRUE(holder.HasLocalInfo());
    // Thirty-two hexadecimal digits and the terminator.
    char hash[33];
    dravo_vbn::GetMD5Hex(hash, collected.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(holder.GetLocalInfoHash(), hash);

    char again[4096];
    int againLength = 0;
    char againStatus = 'x';
    ASSERT_EQ(0, holder.GetUserLocalSystemInfo(again, sizeof again, &againLength, &againStatus));
    EXPECT_EQ(std::string(again, againLength), collected) << "the cached information, not a new collection";
    EXPECT_EQ(againStatus, status);
    // With room for the text but not its terminator the cached information is refused too. The
    // code is -1 here, while -2 from this method means not certified.
    EXPECT_EQ(-1, holder.GetUserLocalSystemInfo(again, length, &againLength, &againStatus));
}

// A relay that is certified answers its clients with the source key its own certification registered.
TEST(DSApiHolderTest, TheRelayCheckUsesTheRegisteredKey) {
    CQrvcDSApiHolder holder;
    CTestRelay relay;
    const TDSUserInfo info = UserInfo("relay", "code");
    // Certifying the holder through the test relay also registers that relay's source key in it,
    // and the check below needs that key.
    ASSERT_EQ(0, holder.RegisterRspUserCertificate(relay.Answer(info, Prepare(&holder, info)).c_str()));

    // The client has its own API object and shares no state with the holder, so accepting the
    // reply at the end shows that the reply alone is enough.
    std::unique_ptr<CDeepSuperviseUserApi> client(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
    TDSUserInfo clientInfo = UserInfo("client", "client code");
    char request[8192];
    int requestLength = 0;
    ASSERT_EQ(0, client->PrepareUserCertificate(&clientInfo, request, sizeof request, &requestLength));
    char reply[8192];
    int replyLength = 0;
    ASSERT_EQ(0, holder.CheckProxyUserCertificate(&clientInfo, request, reply, sizeof reply, &replyLength));
    EXPECT_EQ(0, client->RegisterRspUserCertificate(reply));
    // The request is the same one that was just answered. Only the AuthCode differs from the one
    // it was prepared with, and that gives -3.
    TDSUserInfo wrongCode = UserInfo("client", "wrong");
    EXPECT_EQ(-3, holder.CheckProxyUserCertificate(&wrongCode, request, reply, sizeof reply, &replyLength));
}

}  // namespace
