// The three logins as the front receives them: the package's fields in order, the client's own
// identification filled in, the converted password, where each topic resumes; the refusals; and the
// trading day of a successful reply kept in the resume file across a restart, when it is a day at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "datastruct/DayNumber.h"
#include "nopraapi/mavouserapi/PasswordConvert.h"
#include "nopraapi/mavouserapi/QrvcDSApiHolder.h"
#include "nopraapi/mavouserapi/login/LoginTestSupport.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/CapturedStdout.h"
#include "support/ResumeSaves.h"

namespace {

using namespace login_test;
using mavo_test::CScratchDir;
using mavo_test::ReadFile;

// Field ids as they appear in TPackage::fields, where each field is a pair of id and data.
const uint16_t kDisseminationFieldId = 0x3033;
const uint16_t kKoltSymbolFieldId = 0x3700;
const uint16_t kLoginFieldId = 0x3025;

// The trading day, interface product, addresses and data centre are recognisable values, so a test
// can tell whether the application's value went out or the client put its own in its place.
CQRVMavoReqUserLoginField LoginRecord(const std::string& password) {
    CQRVMavoReqUserLoginField login;
    SetText(login.TradingDay, "20990101");
    SetText(login.UserID, "user01");
    SetText(login.BrokerID, "9999");
    SetText(login.Password, password);
    SetText(login.UserProductInfo, "test product");
    SetText(login.InterfaceProductInfo, "the application's");
    SetText(login.IPAddress, "10.1.2.3");
    SetText(login.MacAddress, "AA-BB");
    login.DataCenterID = 5;
    SetText(login.Authenticate2Password, "second");
    return login;
}

// This runs the production conversion with the user ID as key. Comparing with it shows that a
// login uses the right key and sends the result, not that the substitution itself is right;
// PasswordSchemeTest checks that against its own implementation.
std::string Converted(const std::string& key, const std::string& password) {
    std::string result;
    std::string errorText;
    EXPECT_TRUE(ConvertPassword(key, password, 1, &result, &errorText));
    return result;
}

// SequenceSeries and SequenceNo of each Dissemination field, as "series:number".
std::vector<std::string> Resumes(const TPackage& package) {
    std::vector<std::string> resumes;
    for (const std::string& data : package.FieldsOf(kDisseminationFieldId)) {
        CQRVMavoDisseminationField field =
            Decode<CQRVMavoDisseminationField>(data, CQRVMavoDisseminationFieldDescribe);
        resumes.push_back(std::to_string(field.SequenceSeries) + ":" + std::to_string(field.SequenceNo));
    }
    return resumes;
}

// /proc/self/exe is Linux's link to the running program. The size is narrowed to 32 bits because
// the login record's member is compared at that width.
uint32_t ProgramFileSize() {
    return static_cast<uint32_t>(std::filesystem::file_size(std::filesystem::read_symlink("/proc/self/exe")));
}

// Subscribes the Private topic, connects and logs in; package is the login as the front received it.
void LogInWithPrivateTopic(CConnectedApi* front, uint32_t requestId, TPackage* package) {
    // The subscription has to come before Connect, which starts the API. A failed ASSERT in here
    // leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as
    // well.
    front->Api()->SubscribePrivateTopic(1);
    ASSERT_TRUE(front->Connect());
    CQRVMavoReqUserLoginField login = LoginRecord("secret1");
    ASSERT_EQ(0, front->Api()->ReqUserLogin(&login, static_cast<int>(requestId)));
    ASSERT_TRUE(front->Read(package));
    ASSERT_EQ(package->requestId, requestId);
}

// The login record of a login package: its last field.
CQRVMavoReqUserLoginField SentLogin(const TPackage& package) {
    return Decode<CQRVMavoReqUserLoginField>(package.fields.back().second, CQRVMavoReqUserLoginFieldDescribe);
}

// Joins the two fields in stream form, the login record first and the result information after it.
// A default information record has ErrorID 0, which makes the reply a successful one.
std::string LoginReplyFields(const CQRVMavoRspUserLoginField& reply, const CQRVMavoRspInfoField& info) {
    return FieldOf(reply, CQRVMavoRspUserLoginFieldDescribe) + FieldOf(info, CQRVMavoRspInfoFieldDescribe);
}

class LoginRequestTest : public testing::Test {
protected:
    // Whatever the last test left: logins fill in the client's own addresses.
    void SetUp() override { SetDSCertificateType('1'); }
    // The certificate type is set through a free function and outlives the API objects, so a test
    // that changes it would otherwise affect the tests that run after it.
    void TearDown() override { SetDSCertificateType('1'); }

    // gtest builds a new fixture object for each test, so each starts with a flow directory of its
    // own and finds no resume or counter files from another.
    CScratchDir m_dir;
};

// Checks one login from the call to the bytes the front receives: the header, the order of the
// fields, and member by member which values are the application's and which the client filled in.
TEST_F(LoginRequestTest, TheLoginPackageCarriesTheClientsIdentification) {
    CConnectedApi front(m_dir.FlowPath(), false);
    ASSERT_TRUE(front.Connect());
    CQRVMavoReqUserLoginField login = LoginRecord("secret1");
    // The client fills in its values on the way out, and this copy proves that it does so in a
    // record of its own and not in the caller's.
    const CQRVMavoReqUserLoginField asGiven = login;
    ASSERT_EQ(0, front.Api()->ReqUserLogin(&login, 77));
    EXPECT_EQ(0, memcmp(&login, &asGiven, sizeof login)) << "the caller's record is not changed";

    TPackage package;
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.tid, 0x5001u);
    EXPECT_EQ(package.series, 1);
    EXPECT_EQ(package.chain, 'L');
    EXPECT_EQ(package.requestId, 77u);
    // Two Dissemination fields, the symbol field and the login record, which comes last. SentLogin
    // relies on that last place.
    ASSERT_EQ(package.fields.size(), 4u);
    EXPECT_EQ(package.fields[0].first, kDisseminationFieldId);
    EXPECT_EQ(package.fields[1].first, kDisseminationFieldId);
    EXPECT_EQ(package.fields[2].first, kKoltSymbolFieldId);
    EXPECT_EQ(package.fields[2].second, std::string(51, '\0')) << "no name server named a symbol";
    EXPECT_EQ(package.fields[3].first, kLoginFieldId);
    // Series 1 and 4 are sent without any subscription. Series 2 is the Private topic and appears
    // only once it is subscribed.
    EXPECT_EQ(Resumes(package), (std::vector<std::string>{"1:0", "4:0"}));

    CQRVMavoReqUserLoginField sent =
        Decode<CQRVMavoReqUserLoginField>(package.fields[3].second, CQRVMavoReqUserLoginFieldDescribe);
    EXPECT_EQ(TextOf(sent.TradingDay), "20990101") << "no topic subscribed: the application's own";
    EXPECT_EQ(sent.DataCenterID, 5);
    EXPECT_EQ(TextOf(sent.UserID), "user01");
    EXPECT_EQ(TextOf(sent.BrokerID), "9999");
    // The user ID is the key of the conversion, and the suffix "<!C>" follows the converted text.
    EXPECT_EQ(TextOf(sent.Password), Converted("user01", "secret1") + "<!C>");
    // Guards against a conversion that changes nothing, which the comparison above would not
    // notice because it uses the same function.
    EXPECT_NE(TextOf(sent.Password).substr(0, 7), "secret1");
    EXPECT_EQ(TextOf(sent.UserProductInfo), "test product");
    EXPECT_EQ(TextOf(sent.InterfaceProductInfo), "Win Nopra_Broadscope_V1.12.r2");
    EXPECT_EQ(TextOf(sent.ProtocolInfo), "QRVC 10");
    EXPECT_EQ(TextOf(sent.IPAddress), "");
    EXPECT_EQ(TextOf(sent.MacAddress), "00:00:00:00:00:00") << "the loopback adapter holds the connection";
    EXPECT_EQ(static_cast<uint32_t>(sent.UserProductFileSize), ProgramFileSize());
    EXPECT_EQ(TextOf(sent.Authenticate2Password), "second");
}

// With certificate type '3' or '4' the application's addresses go out; a query login goes on the query
// series with the same information.
TEST_F(LoginRequestTest, CertificateTypesAndTheQueryLogin) {
    CConnectedApi front(m_dir.FlowPath(), false);
    ASSERT_TRUE(front.Connect());
    for (char type : {'3', '4'}) {
        // The connection was made under type '1', yet the login carries the application's
        // addresses, so the type is read at each login and not when the session starts.
        SetDSCertificateType(type);
        CQRVMavoReqUserLoginField login = LoginRecord("secret1");
        ASSERT_EQ(0, front.Api()->ReqUserLogin(&login, 1));
        TPackage package;
        ASSERT_TRUE(front.Read(&package));
        ASSERT_EQ(package.fields.size(), 4u);
        CQRVMavoReqUserLoginField sent =
            Decode<CQRVMavoReqUserLoginField>(package.fields[3].second, CQRVMavoReqUserLoginFieldDescribe);
        EXPECT_EQ(TextOf(sent.IPAddress), "10.1.2.3") << type;
        EXPECT_EQ(TextOf(sent.MacAddress), "AA-BB") << type;
    }
    // Back to '1', so the query login below must again carry the client's own address in place of
    // "AA-BB".
    SetDSCertificateType('1');

    CQRVMavoReqUserLoginField login = LoginRecord("secret1");
    ASSERT_EQ(0, front.Api()->ReqQueryUserLogin(&login, 9));
    TPackage package;
    ASSERT_TRUE(front.Read(&package));
    // The query login differs from the ordinary one in its package type, 0x503f instead of 0x5001,
    // and in its series, 4 instead of 1. The record goes through the same password conversion and
    // address filling.
    EXPECT_EQ(package.tid, 0x503fu);
    EXPECT_EQ(package.series, 4);
    EXPECT_EQ(package.requestId, 9u);
    ASSERT_EQ(package.fields.size(), 4u);
    CQRVMavoReqUserLoginField sent =
        Decode<CQRVMavoReqUserLoginField>(package.fields[3].second, CQRVMavoReqUserLoginFieldDescribe);
    EXPECT_EQ(TextOf(sent.Password), Converted("user01", "secret1") + "<!C>");
    EXPECT_EQ(TextOf(sent.MacAddress), "00:00:00:00:00:00");
}

// A password the conversion refuses sends nothing; neither does a login without a session or without a
// record, and no login writes a request-log line.
TEST_F(LoginRequestTest, RefusedLoginsSendNothing) {
    CConnectedApi front(m_dir.FlowPath(), false);
    const std::string requestLog = m_dir.FlowPath() + "request.log";
    // Opened before any login, so an empty file at the end covers the refused logins as well as
    // the one that is sent.
    ASSERT_EQ(0, front.Api()->OpenRequestLog(requestLog.c_str()));
    CQRVMavoReqUserLoginField login = LoginRecord("secret1");
    EXPECT_EQ(-1, front.Api()->ReqUserLogin(&login, 1)) << "no session yet";
    EXPECT_EQ(-1, front.Api()->ReqQueryUserLogin(&login, 1));
    ASSERT_TRUE(front.Connect());

    // One character over the longest accepted password, a space, which the conversion does not
    // take, and the empty password. Both kinds of login must refuse each of them.
    for (const std::string& password : {std::string(31, 'a'), std::string("with space"), std::string()}) {
        CQRVMavoReqUserLoginField refused = LoginRecord(password);
        EXPECT_EQ(-1, front.Api()->ReqUserLogin(&refused, 2)) << password;
        EXPECT_EQ(-1, front.Api()->ReqQueryUserLogin(&refused, 2)) << password;
    }
    EXPECT_EQ(-1, front.Api()->ReqUserLogin(nullptr, 2));
    // Thirty characters is the longest password accepted, one fewer than the refused case above.
    CQRVMavoReqUserLoginField longest = LoginRecord(std::string(30, 'a'));
    ASSERT_EQ(0, front.Api()->ReqUserLogin(&longest, 3));
    TPackage package;
    ASSERT_TRUE(front.Read(&package));
    EXPECT_EQ(package.requestId, 3u) << "the refused logins left nothing in the flow";
    // Sequence number 1 shows that the refused logins did not use up numbers either: this is the
    // first package of the flow.
    EXPECT_EQ(package.sequenceNo, 1u);
    CQRVMavoReqUserLoginField sent =
        Decode<CQRVMavoReqUserLoginField>(package.fields[3].second, CQRVMavoReqUserLoginFieldDescribe);
    // substr leaves a text of up to 40 characters as it is and cuts a longer one, so the
    // expectation holds whichever length the conversion gives.
    EXPECT_EQ(TextOf(sent.Password), (Converted("user01", std::string(30, 'a')) + "<!C>").substr(0, 40))
        << "cut to the member";
    EXPECT_EQ(ReadFile(requestLog), "");
}

// The Private topic resumes from its counter file; the trading day of a successful reply reaches the
// resume file, and after a restart logins carry it.
TEST_F(LoginRequestTest, ASuccessfulReplyIsResumedAfterARestart) {
    {
        // The line holds a day number and a count in the "%5d,%10d" layout. Day 0 goes with the
        // still empty resume record, so the count of 17 is used by the first login. The block
        // closes the stream, which puts the line on disk before the API opens the file.
        std::ofstream counter(m_dir.FlowPath() + "Private.con");
        counter << "    0,        17\n";
    }
    {
        CConnectedApi front(m_dir.FlowPath(), false);
        TPackage package;
        ASSERT_NO_FATAL_FAILURE(LogInWithPrivateTopic(&front, 5, &package));
        // The Private topic resumes at the 17 read from the counter file; the other two have no
        // file and start at 0.
        EXPECT_EQ(Resumes(package), (std::vector<std::string>{"1:0", "2:17", "4:0"}));
        const CQRVMavoReqUserLoginField sent = SentLogin(package);
        // With a topic subscribed the resume record's day and data centre replace the
        // application's 20990101 and 5, because a sequence count only has meaning within the
        // trading day it was counted in.
        EXPECT_EQ(TextOf(sent.TradingDay), "") << "topics subscribed: the resume record's, still empty";
        EXPECT_EQ(sent.DataCenterID, 0);

        CQRVMavoRspUserLoginField reply;
        SetText(reply.TradingDay, "20240105");
        reply.DataCenterID = 3;
        CQRVMavoRspInfoField info;
        ASSERT_TRUE(front.Reply(TID_RspUserLogin, 5, LoginReplyFields(reply, info)));
        ASSERT_TRUE(front.Log().WaitFor("RspUserLogin 20240105 0 5 last"));
        // Seeing the callback does not mean the file has been written, so the saves are awaited
        // before it is read.
        EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
        // The second and third values are the day and the data centre of the reply.
        EXPECT_EQ(ReadFile(m_dir.FlowPath() + "MduserApiresume.con"), "1,20240105,3\n");
        EXPECT_STREQ(front.Api()->GetTradingDay(), "20240105");

        // A failed login leaves the record.
        SetText(reply.TradingDay, "20240108");
        // With a non-zero ErrorID the application still sees the day 20240108, but neither that
        // day nor its data centre may reach the file.
        info.ErrorID = 12;
        ASSERT_TRUE(front.Reply(TID_RspUserLogin, 6, LoginReplyFields(reply, info)));
        ASSERT_TRUE(front.Log().WaitFor("RspUserLogin 20240108 12 6 last"));
        EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
        EXPECT_EQ(ReadFile(m_dir.FlowPath() + "MduserApiresume.con"), "1,20240105,3\n");
    }

    // The first API was released at the end of the block above, so this one starts from what is on
    // disk. It reads the resume file when it is constructed: the trading day is there before any
    // connection.
    CConnectedApi restarted(m_dir.FlowPath(), false);
    EXPECT_STREQ(restarted.Api()->GetTradingDay(), "20240105");
    TPackage package;
    ASSERT_NO_FATAL_FAILURE(LogInWithPrivateTopic(&restarted, 7, &package));
    const CQRVMavoReqUserLoginField sent = SentLogin(package);
    EXPECT_EQ(TextOf(sent.TradingDay), "20240105");
    EXPECT_EQ(sent.DataCenterID, 3);
    // The count was 17 under the empty day. The reply's new day 20240105 made it obsolete, so the
    // topic now asks from 0.
    EXPECT_EQ(Resumes(package), (std::vector<std::string>{"1:0", "2:0", "4:0"}))
        << "the new trading day started the Private topic afresh";
}

// Only eight digits are a trading day the resume file can hold: any other reply keeps the file, its data
// centre and the topics' counts, and is reported once, while the application still sees the reply as sent.
TEST_F(LoginRequestTest, OnlyAnEightDigitTradingDayReachesTheResumeFile) {
    // The record each case starts from, and the content the file must still have after a refused
    // day.
    const std::string kKeptFile = "1,20240105,3\n";
    // The first case has the right length, eight bytes, but its comma and line break would split
    // the one-line, comma-separated record; the report prints the line break as '?'. The others
    // are too short, too long or empty, and the last is the valid day that must get through.
    const struct {
        const char* name;
        std::string day;  // as many bytes of the reply's nine-byte member
        bool valid;
        std::string printed;  // the report on standard output
    } cases[] = {
        {"a comma and a line break", "2026,1\n5", false,
         "Warning: trading day [2026,1?5] of a login reply is not eight digits; the resume file keeps "
         "trading "
         "day [20240105] and data centre [3].\n"},
        {"empty", "", false,
         "Warning: trading day [] of a login reply is not eight digits; the resume file keeps trading day "
         "[20240105] and data centre [3].\n"},
        {"seven digits", "2026010", false,
         "Warning: trading day [2026010] of a login reply is not eight digits; the resume file keeps trading "
         "day [20240105] and data centre [3].\n"},
        {"nine digits", "202601051", false,
         "Warning: trading day [202601051] of a login reply is not eight digits; the resume file keeps "
         "trading day [20240105] and data centre [3].\n"},
        {"a valid day", "20260105", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own directory, because the files one case leaves behind would be the
        // starting state of the next.
        CScratchDir dir;
        const std::string resumeFile = dir.FlowPath() + "MduserApiresume.con";
        {
            std::ofstream resume(resumeFile, std::ios::binary);
            resume << kKeptFile;
            // The Private topic's count belongs to the kept day.
            std::ofstream counter(dir.FlowPath() + "Private.con");
            char line[32];
            // The count is stored under the day number of the kept day 20240105. It therefore
            // stays usable for as long as the resume record keeps that day.
            snprintf(line, sizeof line, "%5d,%10d\n", dravo_vbn::DateToDayNumber("20240105"), 17);
            counter << line;
        }
        // The day expected everywhere below: the reply's if it is valid, otherwise the kept one.
        const std::string day = c.valid ? c.day : "20240105";
        {
            // This block ends the first API before the restarted one opens the same files.
            dravo_vbn::test::CReportCapture reports;
            CConnectedApi front(dir.FlowPath(), false);
            TPackage package;
            ASSERT_NO_FATAL_FAILURE(LogInWithPrivateTopic(&front, 5, &package));

            CQRVMavoRspUserLoginField reply;
            // SetText would keep a byte for the terminator and cut "202601051" to "20260105",
            // turning the nine-digit case into a valid day. Copying the bytes directly lets nine
            // digits fill the whole member, with no terminator.
            memset(reply.TradingDay, 0, sizeof reply.TradingDay);
            memcpy(reply.TradingDay, c.day.data(), c.day.size());
            reply.DataCenterID = 7;
            const std::string fields = LoginReplyFields(reply, CQRVMavoRspInfoField());
            // Capturing starts after the login, so the text holds what the replies cause. The
            // checks up to CapturedStdout are EXPECTs, since an ASSERT that failed in between
            // would return with standard output still captured.
            testing::internal::CaptureStdout();
            // Twice: the second reply is not reported again.
            EXPECT_TRUE(front.Reply(TID_RspUserLogin, 5, fields));
            EXPECT_TRUE(front.Log().WaitFor("RspUserLogin " + c.day + " 0 5 last"))
                << "the application gets the day as the front sent it";
            EXPECT_TRUE(front.Reply(TID_RspUserLogin, 6, fields));
            EXPECT_TRUE(front.Log().WaitFor("RspUserLogin " + c.day + " 0 6 last"));
            EXPECT_EQ(dravo_vbn::test::CapturedStdout(), c.printed);
            // Two replies with the same bad day give one report; a valid day gives none.
            EXPECT_EQ(reports.Count("of a login reply is not eight digits"), c.valid ? 0 : 1);
            EXPECT_STREQ(front.Api()->GetTradingDay(), day.c_str());
            EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
            // A valid day is stored along with its data centre, "1,20260105,7". A refused day also
            // holds back the 7 that came with it, so day and data centre stay a matching pair.
            EXPECT_EQ(ReadFile(resumeFile), c.valid ? "1," + day + ",7\n" : kKeptFile);
        }

        CConnectedApi restarted(dir.FlowPath(), false);
        EXPECT_STREQ(restarted.Api()->GetTradingDay(), day.c_str());
        TPackage package;
        ASSERT_NO_FATAL_FAILURE(LogInWithPrivateTopic(&restarted, 7, &package));
        const CQRVMavoReqUserLoginField sent = SentLogin(package);
        EXPECT_EQ(TextOf(sent.TradingDay), day);
        EXPECT_EQ(sent.DataCenterID, c.valid ? 7 : 3);
        // After 20260105 the Private topic asks from 0. After a refused day the record still says
        // 20240105, the day the count was stored under, so it goes on from 17.
        EXPECT_EQ(Resumes(package), (std::vector<std::string>{"1:0", c.valid ? "2:0" : "2:17", "4:0"}))
            << "a new day starts the Private topic afresh; no day keeps its count";
    }
}

// The content breaks off inside the day and has no data centre. Nothing of it is used: the day
// reads as empty, and the file is rewritten as an empty record with data centre 0 although the API
// never connects.
TEST_F(LoginRequestTest, ACorruptedResumeFileGivesTheEmptyRecord) {
    {
        std::ofstream resume(m_dir.FlowPath() + "MduserApiresume.con", std::ios::binary);
        resume << "1,2024";
    }
    CConnectedApi front(m_dir.FlowPath(), false);
    EXPECT_STREQ(front.Api()->GetTradingDay(), "");
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    EXPECT_EQ(ReadFile(m_dir.FlowPath() + "MduserApiresume.con"), "1,,0\n");
}

}  // namespace
