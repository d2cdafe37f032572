// Terminal-supervision certification through the user API, against a front that answers with a
// certificate made by a test relay: the refusals before certification, the request and the reply in
// parts, a reply that fails verification, the local information submitted before logins, and the
// relay's own check. The process's holder never goes back, so the whole course is one test; beside it,
// replies that never certify and the certificate type their last parts set.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastruct/MD5.h"
#include "nopraapi/mavouserapi/CertificateReplyJoiner.h"
#include "nopraapi/mavouserapi/PasswordConvert.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/CapturedStdout.h"

namespace {

using dravo_deep_supervise::CDeepSuperviseUserApi;
using dravo_deep_supervise::TDSSourcePubKey;
using dravo_deep_supervise::TDSUserInfo;
using namespace login_test;
using mavo_test::CScratchDir;

const uint16_t kCertReqDataFieldId = 0x3431;
const uint16_t kAppInfoFieldId = 0x3439;
const uint16_t kLocalSystemDataFieldId = 0x3433;
const uint16_t kProxyLoginFieldId = 0x3028;
const uint16_t kProxySubmitFieldId = 0x3435;
// "本地认证失败"
const char kLocalCertificationFailed[] = "\xb1\xbe\xb5\xd8\xc8\xcf\xd6\xa4\xca\xa7\xb0\xdc";

CQRVMavoDSUserInfoField ClientUserInfo() {
    CQRVMavoDSUserInfoField info;
    SetText(info.AppID, "client_app");
    SetText(info.AuthCode, "auth-code-1");
    info.EncryptType = '1';
    return info;
}

class CertificationTest : public testing::Test {
protected:
    CertificationTest() : m_relay(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi()) {
        TDSSourcePubKey key = {};
        SetText(key.PubKey, login_test::TestSourcePublicKey());
        key.EncryptType = '1';
        SetText(key.AppID, "exchange");
        EXPECT_EQ(0, m_relay->RegisterSourcePubKey(&key));
    }
    void TearDown() override { SetDSCertificateType('1'); }

    // The relay's framed reply to a framed request.
    std::string Answer(const std::string& request) {
        CQRVMavoDSUserInfoField record = ClientUserInfo();
        TDSUserInfo info = {};
        memcpy(info.AppID, record.AppID, sizeof info.AppID);
        memcpy(info.AuthCode, record.AuthCode, sizeof info.AuthCode);
        info.EncryptType = record.EncryptType;
        char reply[8192];
        int length = 0;
        EXPECT_EQ(0,
                  m_relay->CheckProxyUserCertificate(&info, request.c_str(), reply, sizeof reply, &length));
        return std::string(reply, length);
    }

    // One part of a reply, with its information record.
    void SendPart(CConnectedApi* front, int current, int total, const std::string& text, char appIdType,
                  uint32_t requestId) {
        CQRVMavoDSUserCertRspDataField data;
        SetText(data.AppID, "client_app");
        data.AppIDType = appIdType;
        SetText(data.UserCertRspData, text);
        data.TotalNum = total;
        data.CurrentNum = current;
        CQRVMavoRspInfoField info;
        ASSERT_TRUE(front->Reply(TID_RspDSUserCertification, requestId,
                                 FieldOf(data, CQRVMavoDSUserCertRspDataFieldDescribe) +
                                     FieldOf(info, CQRVMavoRspInfoFieldDescribe),
                                 current == total ? 'L' : 'C'));
    }

    // The reply text in parts of partSize.
    void SendReplyInParts(CConnectedApi* front, const std::string& text, size_t partSize, char appIdType,
                          uint32_t requestId) {
        const int total = static_cast<int>((text.size() + partSize - 1) / partSize);
        for (int part = 1; part <= total; part++) {
            SendPart(front, part, total, text.substr((part - 1) * partSize, partSize), appIdType, requestId);
        }
    }

    size_t Callbacks(CConnectedApi* front) {
        size_t count = 0;
        for (const std::string& entry : front->Log().Entries()) {
            count += entry.compare(0, 23, "RspDSUserCertification ") == 0;
        }
        return count;
    }

    CScratchDir m_dir;
    std::unique_ptr<CDeepSuperviseUserApi> m_relay;
};

// Every part that ends a reply is answered and sets the certificate type its record names, whether the
// reply was joined or refused; one unnumbered part (0 of 0) is a whole reply. None of these texts is a
// certificate, so each answer is a failure.
TEST_F(CertificationTest, EveryLastPartSetsTheCertificateType) {
    CConnectedApi front(m_dir.FlowPath(), false);
    ASSERT_TRUE(front.Connect());
    struct TPart {
        int current;
        int total;
    };
    // Refused and joined replies take turns: a refusal right after another one is not reported again.
    const struct {
        const char* name;
        std::vector<TPart> parts;
        char type;
        bool refused;
    } cases[] = {
        {"a part skipped", {{1, 3}, {3, 3}}, '3', true},
        {"joined", {{1, 2}, {2, 2}}, '4', false},
        {"no first part", {{2, 2}}, '5', true},
        {"one unnumbered part", {{0, 0}}, '6', false},
        {"beyond the bound", {{1, CCertificateReplyJoiner::kMaxParts + 1}}, '7', true},
        {"one unnumbered part again", {{0, 0}}, '8', false},
    };
    uint32_t requestId = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dravo_vbn::test::CReportCapture reports;
        requestId++;
        for (const TPart& part : c.parts) {
            SendPart(&front, part.current, part.total, "not a certificate", c.type, requestId);
        }
        // The bound refuses the first part already; only the last one is answered.
        if (c.parts.back().current != c.parts.back().total) {
            SendPart(&front, c.parts.back().total, c.parts.back().total, "not a certificate", c.type,
                     requestId);
        }
        ASSERT_TRUE(front.Log().WaitFor("RspDSUserCertification " + std::string(1, c.type) + " -1 " +
                                        kLocalCertificationFailed + " " + std::to_string(requestId) +
                                        " last"));
        EXPECT_EQ(GetDSCertificateType(), c.type);
        EXPECT_EQ(reports.Count("refused, the reply so far dropped"), c.refused ? 1 : 0);
    }
    EXPECT_FALSE(GetDSApiHolder()->IsCertified());
}

TEST_F(CertificationTest, CertificationFromRequestToSubmittedInformation) {
    CConnectedApi front(m_dir.FlowPath(), true);
    ASSERT_TRUE(front.Connect());
    ASSERT_FALSE(GetDSApiHolder()->IsCertified());

    // Before certification: the operations that need it refuse.
    CQRVMavoReqProxyUserLoginField proxy;
    SetText(proxy.UserID, "user01");
    SetText(proxy.Password, "secret1");
    CQRVMavoDSProxyCheckUserInfoField checkInfo;
    CQRVMavoDSProxyUserCertInField certIn;
    CQRVMavoDSProxyUserCertOutField certOut;
    CQRVMavoDSProxySubmitDataField submit;
    SetText(submit.AppID, "relayed");
    testing::internal::CaptureStdout();
    EXPECT_EQ(-4, front.Api()->ReqProxyUserLogin(&proxy, 1));
    EXPECT_EQ(-4, front.Api()->RegisterDSProxyUserCert(&checkInfo, &certIn, &certOut));
    EXPECT_EQ(-4, front.Api()->ReqDSProxySubmitInfo(&submit, 1));
    EXPECT_EQ(dravo_vbn::test::CapturedStdout(),
              "CQrvcUserApiImplBase::ReqProxyUserLogin, local Api not certficate.\n"
              "CQrvcUserApiImpl::RegisterDSProxyUserCert, local Api not certficate.\n"
              "CQrvcUserApiImpl::ReqDSProxySubmitInfo, local Api not certficate.\n");

    // Nothing collected yet: the submission fails, the login still goes out alone.
    CQRVMavoReqUserLoginField login;
    SetText(login.UserID, "user01");
    SetText(login.Password, "secret1");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, front.Api()->ReqUserLogin(&login, 2));
    EXPECT_EQ(
        dravo_vbn::test::CapturedStdout(),
        "ReqDSSubmitLocalSystemInfo, \xbf\xb4\xb4\xa9\xbc\xe0\xb9\xdc\xd0\xc5\xcf\xa2\xb2\xc9\xbc\xaf\xca\xa7"
        "\xb0\xdc. \xb7\xb5\xbb\xd8\xd6\xb5 -2\n"
        "Error: ReqDSSubmitLocalSystemInfo failed. \n");
    TPackage package;
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x5001u);

    // The certificate request, in parts of 800 bytes.
    CQRVMavoDSUserInfoField userInfo = ClientUserInfo();
    ASSERT_EQ(0, front.Api()->ReqDSUserCertification(&userInfo, 21));
    std::string request;
    for (int part = 1;; part++) {
        ASSERT_TRUE(front.Read(&package));
        EXPECT_EQ(package.tid, 0x5090u);
        EXPECT_EQ(package.requestId, 21u);
        ASSERT_EQ(package.fields.size(), 1u);
        ASSERT_EQ(package.fields[0].first, kCertReqDataFieldId);
        CQRVMavoDSUserCertReqDataField data = Decode<CQRVMavoDSUserCertReqDataField>(
            package.fields[0].second, CQRVMavoDSUserCertReqDataFieldDescribe);
        EXPECT_EQ(TextOf(data.AppID), "client_app");
        EXPECT_EQ(data.CurrentNum, part);
        EXPECT_EQ(package.chain, data.CurrentNum == data.TotalNum ? 'L' : 'C');
        request += TextOf(data.UserCertReqData);
        if (data.CurrentNum == data.TotalNum) {
            EXPECT_EQ(static_cast<size_t>(data.TotalNum), (request.size() + 799) / 800);
            break;
        }
        EXPECT_EQ(TextOf(data.UserCertReqData).size(), 800u);
    }
    const std::string reply = Answer(request);
    ASSERT_GT(reply.size(), 400u);

    // A reply damaged on the way fails verification once its last part is in.
    std::string damaged = reply;
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    SendReplyInParts(&front, damaged, 400, '1', 22);
    ASSERT_TRUE(front.Log().WaitFor(std::string("RspDSUserCertification 1 -1 ") + kLocalCertificationFailed +
                                    " 22 last"));
    EXPECT_EQ(Callbacks(&front), 1u) << "the first part gets no callback";
    EXPECT_FALSE(GetDSApiHolder()->IsCertified());

    // An error from the server is passed on at once.
    CQRVMavoDSUserCertRspDataField errorData;
    errorData.AppIDType = '1';
    CQRVMavoRspInfoField errorInfo;
    errorInfo.ErrorID = 7;
    SetText(errorInfo.ErrorMsg, "refused");
    ASSERT_TRUE(front.Reply(TID_RspDSUserCertification, 23,
                            FieldOf(errorData, CQRVMavoDSUserCertRspDataFieldDescribe) +
                                FieldOf(errorInfo, CQRVMavoRspInfoFieldDescribe)));
    ASSERT_TRUE(front.Log().WaitFor("RspDSUserCertification 1 7 refused 23 last"));

    // The whole reply, in three parts: its first part discards what the failed one left.
    SendReplyInParts(&front, reply, (reply.size() + 2) / 3, '2', 24);
    ASSERT_TRUE(front.Log().WaitFor("RspDSUserCertification 2 0  24 last"));
    EXPECT_EQ(Callbacks(&front), 3u);
    EXPECT_TRUE(GetDSApiHolder()->IsCertified());
    EXPECT_EQ(GetDSCertificateType(), '2');

    // The same reply sent unnumbered, as one part 0 of 0, verifies as well.
    SendPart(&front, 0, 0, reply, '2', 31);
    ASSERT_TRUE(front.Log().WaitFor("RspDSUserCertification 2 0  31 last"));
    EXPECT_TRUE(GetDSApiHolder()->IsCertified());

    // Certified: the local information goes out before the login.
    ASSERT_EQ(0, front.Api()->ReqUserLogin(&login, 25));
    ASSERT_TRUE(front.Read(&package));
    ASSERT_EQ(package.tid, 0x5092u);
    EXPECT_EQ(package.requestId, 25u);
    ASSERT_EQ(package.fields.size(), 1u);
    ASSERT_EQ(package.fields[0].first, kLocalSystemDataFieldId);
    CQRVMavoDSLocalSystemDataField local = Decode<CQRVMavoDSLocalSystemDataField>(
        package.fields[0].second, CQRVMavoDSLocalSystemDataFieldDescribe);
    EXPECT_EQ(TextOf(local.AppID), "client_app");
    EXPECT_TRUE(local.ExceptionFlag == '0' || local.ExceptionFlag == '3') << local.ExceptionFlag;
    const std::string collected = TextOf(local.LocalSystemData);
    EXPECT_FALSE(collected.empty());
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x5001u);

    // Another certification request takes the short form with the hash of what was collected.
    ASSERT_EQ(0, front.Api()->ReqDSUserCertification(&userInfo, 26));
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x5090u);
    EXPECT_EQ(package.chain, 'L');
    ASSERT_EQ(package.fields.size(), 1u);
    ASSERT_EQ(package.fields[0].first, kAppInfoFieldId);
    CQRVMavoDSAppInfoField appInfo =
        Decode<CQRVMavoDSAppInfoField>(package.fields[0].second, CQRVMavoDSAppInfoFieldDescribe);
    char hash[33];
    dravo_vbn::GetMD5Hex(hash, collected.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(TextOf(appInfo.AppID), "client_app");
    EXPECT_EQ(appInfo.AppIDType, '2');
    EXPECT_EQ(TextOf(appInfo.LocalInfoHash), hash);
    EXPECT_EQ(appInfo.IsToSubmitProxyDSLocalInfo, 0);

    // A reply with the application's information says no more submissions are wanted.
    CQRVMavoDSUserCertRspDataField certificate;
    certificate.AppIDType = '2';
    CQRVMavoDSAppInfoField notWanted;
    CQRVMavoRspInfoField info;
    ASSERT_TRUE(front.Reply(TID_RspDSUserCertification, 27,
                            FieldOf(certificate, CQRVMavoDSUserCertRspDataFieldDescribe) +
                                FieldOf(notWanted, CQRVMavoDSAppInfoFieldDescribe) +
                                FieldOf(info, CQRVMavoRspInfoFieldDescribe)));
    ASSERT_TRUE(front.Log().WaitFor("RspDSUserCertification 2 0  27 last"));
    ASSERT_EQ(0, front.Api()->ReqUserLogin(&login, 28));
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x5001u);
    EXPECT_EQ(package.requestId, 28u);

    // The operations that needed the certificate now work.
    ASSERT_EQ(0, front.Api()->ReqProxyUserLogin(&proxy, 29));
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x550cu);
    ASSERT_FALSE(package.fields.empty());
    ASSERT_EQ(package.fields.back().first, kProxyLoginFieldId);
    CQRVMavoReqProxyUserLoginField sentProxy = Decode<CQRVMavoReqProxyUserLoginField>(
        package.fields.back().second, CQRVMavoReqProxyUserLoginFieldDescribe);
    std::string converted;
    std::string errorText;
    ASSERT_TRUE(ConvertPassword("user01", "secret1", 1, &converted, &errorText));
    EXPECT_EQ(TextOf(sentProxy.Password), converted + "<!C>");
    EXPECT_EQ(TextOf(sentProxy.InterfaceProductInfo), "Win Nopra_Broadscope_V1.12.r2");

    ASSERT_EQ(0, front.Api()->ReqDSProxySubmitInfo(&submit, 30));
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x5093u);
    ASSERT_EQ(package.fields.size(), 1u);
    EXPECT_EQ(package.fields[0].first, kProxySubmitFieldId);

    // As a relay, the API answers a client's certificate with the key its certification registered.
    std::unique_ptr<CDeepSuperviseUserApi> client(CDeepSuperviseUserApi::CreateDeepSuperviseUserApi());
    TDSUserInfo clientInfo = {};
    SetText(clientInfo.AppID, "sub_client");
    SetText(clientInfo.AuthCode, "sub-code");
    clientInfo.EncryptType = '1';
    int length = 0;
    ASSERT_EQ(0, client->PrepareUserCertificate(&clientInfo, certIn.UserCertReqInfo,
                                                sizeof certIn.UserCertReqInfo, &length));
    SetText(checkInfo.AppID, "sub_client");
    SetText(checkInfo.AuthCode, "sub-code");
    checkInfo.EncryptType = '1';
    ASSERT_EQ(0, front.Api()->RegisterDSProxyUserCert(&checkInfo, &certIn, &certOut));
    EXPECT_EQ(static_cast<size_t>(certOut.UserCertRspInfoLen), strlen(certOut.UserCertRspInfo));
    EXPECT_EQ(0, client->RegisterRspUserCertificate(certOut.UserCertRspInfo));
}

}  // namespace
