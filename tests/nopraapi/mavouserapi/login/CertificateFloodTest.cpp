// A front that floods the client with certificate reply parts: the joined text never outgrows the largest
// reply, the flood is refused with one report, and a partial reply does not outlive its session.
#include <gtest/gtest.h>

#include <string>

#include "nopraapi/mavouserapi/CertificateReplyJoiner.h"
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"
#include "qrvprotocol/ReportCapture.h"

namespace {

using namespace login_test;
using mavo_test::CScratchDir;

// "本地认证失败"
const char kLocalCertificationFailed[] = "\xb1\xbe\xb5\xd8\xc8\xcf\xd6\xa4\xca\xa7\xb0\xdc";

bool SendPart(CConnectedApi* front, int current, int total, const std::string& text, uint32_t requestId) {
    CQRVMavoDSUserCertRspDataField data;
    SetText(data.AppID, "client_app");
    data.AppIDType = '1';
    SetText(data.UserCertRspData, text);
    data.TotalNum = total;
    data.CurrentNum = current;
    CQRVMavoRspInfoField info;
    return front->Reply(
        TID_RspDSUserCertification, requestId,
        FieldOf(data, CQRVMavoDSUserCertRspDataFieldDescribe) + FieldOf(info, CQRVMavoRspInfoFieldDescribe),
        current == total ? 'L' : 'C');
}

// An error reply, passed on at once: once its callback is in, every part sent before it was handled.
bool Handled(CConnectedApi* front, uint32_t requestId) {
    CQRVMavoDSUserCertRspDataField data;
    data.AppIDType = '1';
    CQRVMavoRspInfoField info;
    info.ErrorID = 7;
    SetText(info.ErrorMsg, "marker");
    return front->Reply(TID_RspDSUserCertification, requestId,
                        FieldOf(data, CQRVMavoDSUserCertRspDataFieldDescribe) +
                            FieldOf(info, CQRVMavoRspInfoFieldDescribe)) &&
           front->Log().WaitFor("RspDSUserCertification 1 7 marker " + std::to_string(requestId) + " last");
}

TEST(CertificateFloodTest, JoinedTextStaysBoundedAndEndsWithItsSession) {
    CScratchDir dir;
    dravo_vbn::test::CReportCapture reports;
    CConnectedApi front(dir.FlowPath(), false);
    ASSERT_TRUE(front.Connect());
    const std::string part(800, 'A');

    // All but the last part of the largest reply there can be: held whole.
    const int total = CCertificateReplyJoiner::kMaxParts;
    for (int current = 1; current < total; current++) {
        ASSERT_TRUE(SendPart(&front, current, total, part, 1));
    }
    ASSERT_TRUE(Handled(&front, 2));
    EXPECT_EQ(front.Api()->HeldCertificateReply(), static_cast<size_t>(total - 1) * part.size());

    // The session ends: what it joined goes with it.
    ASSERT_TRUE(front.Reconnect());
    EXPECT_EQ(front.Api()->HeldCertificateReply(), 0u);

    // 50,000 parts of a reply no front can send: refused from the first, reported once, nothing held.
    const int kFlood = 50000;
    for (int current = 1; current <= kFlood; current++) {
        ASSERT_TRUE(SendPart(&front, current, kFlood, part, 3)) << current;
        if (current % 10000 == 0) {
            ASSERT_TRUE(Handled(&front, static_cast<uint32_t>(100 + current / 10000)));
            EXPECT_EQ(front.Api()->HeldCertificateReply(), 0u) << current;
        }
    }
    // Only the part that would have ended the reply is answered, as a failure.
    EXPECT_TRUE(front.Log().WaitFor(std::string("RspDSUserCertification 1 -1 ") + kLocalCertificationFailed +
                                    " 3 last"));
    EXPECT_EQ(reports.Count("Certificate reply part [1] of [50000] refused"), 1);
    EXPECT_EQ(reports.Count("refused, the reply so far dropped"), 1);
}

}  // namespace
