// Every request method against the slot list: the package it appends (TID, chain, request id, the
// record's stream) to the flow its row names, its request-log line, and its results without a session,
// under flow control, with a full flow and for the bank transfers' shared budget; the password updates'
// conversion; the proxy login with its three records.
#include <algorithm>

#include "nopraapi/mavouserapi/PasswordConvert.h"
#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"

namespace dispatch_test {
namespace {

using dravo_vbn::test::GetU16;
using dravo_vbn::test::GetU32;

// The flow column of the slot list. The tests count FLOW_NAMED requests on the dialog side,
// together with FLOW_DIALOG.
enum TFlow { FLOW_DIALOG, FLOW_QUERY, FLOW_NAMED };

// One request method of the slot list, callable with a record given as bytes.
struct TRequest {
    // The method's name as the list spells it; it is also the name expected in the request log.
    const char* name;
    uint32_t tid;
    TFlow flow;
    const CFieldDescribe* describe;
    // Copies the bytes into a record of the method's own type and calls the method with it. The
    // string must hold at least the size of that record, since the copy does not check it.
    int (*call)(CMavoQrvcUserApi* api, const std::string& record, int requestID);
};

// The macro below joins kFlow_ with the word in the list's flow column, so each word used there
// needs a constant of that name here, or the list does not compile.
const TFlow kFlow_Dialog = FLOW_DIALOG;
const TFlow kFlow_Query = FLOW_QUERY;
const TFlow kFlow_Named = FLOW_NAMED;

// Builds the table by including the slot list with only QRV_USER_API_REQUEST producing rows; the
// other three macros expand to nothing. The rows keep the order of the list, and the test without
// a session relies on that for its first log line.
std::vector<TRequest> Requests() {
    return {
#define QRV_USER_API(name, result, parameters)
#define QRV_USER_API_LOGIN(message, flow)
#define QRV_USER_API_METHOD(name, result, parameters)
#define QRV_USER_API_REQUEST(message, flow)                                                    \
    {#message, TID_##message, kFlow_##flow, DescribeOf<TQrvMessage<TID_##message>::TRecord>(), \
     [](CMavoQrvcUserApi* api, const std::string& bytes, int requestID) {                      \
         TQrvMessage<TID_##message>::TRecord record;                                           \
         memcpy(static_cast<void*>(&record), bytes.data(), sizeof record);                     \
         return api->message(&record, requestID);                                              \
     }},
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST
    };
}

// These two requests do not send the record as given: their passwords are converted on the way, so
// they need passwords that convert and a comparison of their own.
bool IsPasswordUpdate(const TRequest& request) {
    return request.tid == TID_ReqUserPasswordUpdate || request.tid == TID_ReqTradingAccountPasswordUpdate;
}

// A request package as the flow holds it.
struct TSent {
    // The zeros stay when Parse is given too short a package, so that the checks on version and
    // chain fail instead of reading past its end.
    uint8_t version = 0;
    char chain = 0;
    uint16_t contentLength = 0;
    uint32_t tid = 0;
    uint32_t requestID = 0;
    std::string content;
};

TSent Parse(const std::string& package) {
    TSent sent;
    // The header takes 32 bytes; with fewer there is nothing to take apart. An empty package, for
    // one, gives the default TSent.
    if (package.size() < 32) {
        return sent;
    }
    // The offsets are those of the package header: version at 0, chain at 3, content length at 4,
    // TID at 8 and request id at 16. What follows byte 32 is the content.
    sent.version = static_cast<uint8_t>(package[0]);
    sent.chain = package[3];
    sent.contentLength = GetU16(package, 4);
    sent.tid = GetU32(package, 8);
    sent.requestID = GetU32(package, 16);
    sent.content = package.substr(32);
    return sent;
}

// Opens the request log before each test but leaves the request flows closed, so a test that
// expects packages has to call OpenRequestFlows first. Without that call the requests come back
// with -1.
class RequestMethodsTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        ASSERT_EQ(m_api->OpenRequestLog(RequestLogPath().c_str()), 0);
    }
    std::string RequestLogPath() const { return m_dir.FlowPath() + "request.log"; }
    // Reads the file anew at each call, so it shows the lines written up to then, without their
    // times. Text behind the last newline is not returned.
    std::vector<std::string> RequestLines() const {
        std::vector<std::string> lines;
        const std::string text = mavo_test::ReadFile(RequestLogPath());
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(WithoutTime(text.substr(start, end - start)));
        }
        return lines;
    }
};

// A request record with a password update's members set to passwords that convert.
std::string WithPasswords(const TRequest& request, std::string record) {
    // Members are found by name, so this works for both update records, one keyed by UserID and
    // the other by InvestorID. A record with none of the four names comes back unchanged.
    for (int i = 0; i < request.describe->GetMemberCount(); i++) {
        const TMemberDescribe& member = request.describe->GetMember(i);
        const std::string name = member.Name;
        const char* text = name == "UserID" || name == "InvestorID" ? "u1001"
                           : name == "OldPassword"                  ? "old-Pw_1"
                           : name == "NewPassword"                  ? "new-Pw_2"
                                                                    : nullptr;
        if (text != nullptr) {
            // The member is zeroed over its full size first, or the rest of the filled value would
            // follow the shorter text. Both replacements put in as many bytes as they take out, so
            // the offsets of later members stay right.
            record.replace(member.StructOffset, member.Size, std::string(member.Size, '\0'));
            record.replace(member.StructOffset, strlen(text), text);
        }
    }
    return record;
}

// The text of a member of a record given as bytes, up to its NUL.
std::string Member(const CFieldDescribe& describe, const std::string& record, const char* name) {
    // The length is limited to the member's size, so a text that fills its member without a NUL
    // does not run on into the next one. A name the record does not have gives "?".
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDescribe& member = describe.GetMember(i);
        if (strcmp(member.Name, name) == 0) {
            const char* at = record.data() + member.StructOffset;
            return std::string(at, strnlen(at, member.Size));
        }
    }
    return "?";
}

// The record a sent package carries, decoded back.
std::string SentRecord(const CFieldDescribe& describe, const TSent& sent) {
    std::string record(describe.GetStructSize(), '\0');
    // The record is decoded only when the content is exactly one field, four bytes of field header
    // and the stream. Otherwise it stays all zeros, and the comparison with the expected passwords
    // fails.
    if (sent.content.size() == 4u + describe.GetStreamLength()) {
        describe.StreamToStruct(&record[0], sent.content.data() + 4, false);
    }
    return record;
}

// The form a password has on the wire: the converted text followed by its mark. The comparison
// works only if converting the same key and password again gives the same text.
std::string Converted(const char* key, const char* password) {
    std::string result;
    std::string error;
    EXPECT_TRUE(ConvertPassword(key, password, 1, &result, &error));
    return result + "<!C>";
}

// Goes through the whole request list and checks for each request the flow, the header, the
// content and the log line. The counts are compared with those of the round before, so a package
// on the wrong flow or a second one stops the test at the request that caused it.
TEST_F(RequestMethodsTest, EveryRequestSendsItsRecordOnItsFlowAndLogsIt) {
    m_api->OpenRequestFlows();
    int dialog = 0;
    int query = 0;
    // Counted up before use, so the first request has id 101. The id is also the seed of the
    // record, which makes the records differ from request to request, and at the end it tells how
    // many rows the list had.
    int requestID = 100;
    for (const TRequest& request : Requests()) {
        SCOPED_TRACE(request.name);
        requestID++;
        m_api->ResetNamedFlows();
        std::string record = FilledRecord(*request.describe, requestID);
        if (IsPasswordUpdate(request)) {
            record = WithPasswords(request, record);
        }
        // The test stops here on a refusal, because the checks below would otherwise look at the
        // package of an earlier request.
        ASSERT_EQ(request.call(m_api, record, requestID), 0);

        const bool onQuery = request.flow == FLOW_QUERY;
        // Exactly one side may grow, by one package. For a query the dialog count has to stay the
        // same, for the others the query count.
        ASSERT_EQ(m_api->SentCount(true), dialog + (onQuery ? 0 : 1));
        ASSERT_EQ(m_api->SentCount(false), query + (onQuery ? 1 : 0));
        dialog = m_api->SentCount(true);
        query = m_api->SentCount(false);
        const TSent sent = Parse(m_api->LastSent(!onQuery));
        EXPECT_EQ(sent.version, 10);
        EXPECT_EQ(sent.chain, 'L');
        EXPECT_EQ(sent.tid, request.tid);
        EXPECT_EQ(sent.requestID, static_cast<uint32_t>(requestID));
        // The length in the header has to match the bytes that really follow it, which Parse takes
        // from the package and not from the header.
        EXPECT_EQ(sent.contentLength, sent.content.size());
        if (IsPasswordUpdate(request)) {
            // Both passwords travel converted and marked; the rest as given.
            const std::string travelled = SentRecord(*request.describe, sent);
            // Both update records have u1001 as the key, since WithPasswords writes it into UserID
            // and InvestorID alike.
            EXPECT_EQ(Member(*request.describe, travelled, "OldPassword"), Converted("u1001", "old-Pw_1"));
            EXPECT_EQ(Member(*request.describe, travelled, "NewPassword"), Converted("u1001", "new-Pw_2"));
            EXPECT_EQ(Member(*request.describe, travelled, "BrokerID"),
                      Member(*request.describe, record, "BrokerID"));
        } else {
            EXPECT_EQ(sent.content, FieldOf(*request.describe, record));
        }

        // The line is compared with the record the caller passed, not with the one that was sent,
        // so a password update is logged without its converted passwords too.
        const std::string line = RequestLines().back();
        EXPECT_EQ(line, std::string(", CQrvcUserApiImpl::") + request.name + "," + std::to_string(requestID) +
                            ",0," + Dump(record.data(), *request.describe));
        // A secret member is written as empty text: its value appears nowhere.
        for (int i = 0; i < request.describe->GetMemberCount(); i++) {
            const TMemberDescribe& member = request.describe->GetMember(i);
            if (member.IsSecret) {
                // The secret has to be filled for this check: an empty value would be found at
                // position 0 and fail it.
                const std::string value = Member(*request.describe, record, member.Name);
                EXPECT_EQ(line.find(value), std::string::npos) << member.Name;
                // Finds the member by its name between commas, then looks at the character behind
                // the second comma. In "OldPassword,,NewPassword,]" that is a comma for the first
                // member and the closing bracket for the last, and both mean an empty value.
                const size_t at = line.find(std::string(",") + member.Name + ",");
                ASSERT_NE(at, std::string::npos) << member.Name;
                const char next = line[at + strlen(member.Name) + 2];
                EXPECT_TRUE(next == ',' || next == ']') << member.Name;
            }
        }
    }
    // Slots 26 to 124 less the two supervision requests.
    EXPECT_EQ(requestID - 100, 97);
}

// No flows are opened here, so the methods return -1, and the refusal still leaves one log line
// per request.
TEST_F(RequestMethodsTest, WithoutASessionEveryRequestIsRefusedAndStillLogged) {
    const std::vector<TRequest> requests = Requests();
    for (const TRequest& request : requests) {
        SCOPED_TRACE(request.name);
        // The passwords have to convert even here, because an update that fails to convert returns
        // before it writes a log line, and the count of lines below would not match.
        const std::string record = WithPasswords(request, FilledRecord(*request.describe, 1));
        EXPECT_EQ(request.call(m_api, record, 8), -1);
    }
    const std::vector<std::string> log = RequestLines();
    ASSERT_EQ(log.size(), requests.size());
    // Searching backwards from position 0 matches only at the start of the line, so this compares
    // the beginning alone. ReqUserLogout is the first request of the list.
    EXPECT_EQ(log[0].rfind(", CQrvcUserApiImpl::ReqUserLogout,8,-1,[CQRVMavoReqUserLogoutField,", 0), 0u);
}

// The conversion comes before sending and logging. The flows are open here, so the -1 comes from
// the password and not from a missing session.
TEST_F(RequestMethodsTest, APasswordThatDoesNotConvertSendsAndLogsNothing) {
    m_api->OpenRequestFlows();
    CQRVMavoUserPasswordUpdateField update;
    snprintf(update.UserID, sizeof update.UserID, "%s", "u1001");
    snprintf(update.OldPassword, sizeof update.OldPassword, "%s", "old-Pw_1");
    EXPECT_EQ(m_api->ReqUserPasswordUpdate(&update, 1), -1);  // the new one is empty
    CQRVMavoTradingAccountPasswordUpdateReqField account;
    snprintf(account.InvestorID, sizeof account.InvestorID, "%s", "i2002");
    // Here the old password fails because of its blank, while the new one would convert; one bad
    // password is enough to refuse the request.
    snprintf(account.OldPassword, sizeof account.OldPassword, "%s", "with blank");
    snprintf(account.NewPassword, sizeof account.NewPassword, "%s", "new-Pw_2");
    EXPECT_EQ(m_api->ReqTradingAccountPasswordUpdate(&account, 2), -1);
    // Checked before the good update is sent, since afterwards both the flow and the log have an
    // entry.
    EXPECT_TRUE(m_api->Sent(true).empty());
    EXPECT_TRUE(RequestLines().empty());

    // A good one is keyed by the investor and leaves the caller's record as it was.
    snprintf(account.OldPassword, sizeof account.OldPassword, "%s", "old-Pw_1");
    // The same record is sent again with only the old password corrected. The method converts a
    // copy, so the caller's texts can be compared with what was written into them.
    EXPECT_EQ(m_api->ReqTradingAccountPasswordUpdate(&account, 3), 0);
    EXPECT_STREQ(account.OldPassword, "old-Pw_1");
    EXPECT_STREQ(account.NewPassword, "new-Pw_2");
    ASSERT_EQ(m_api->Sent(true).size(), 1u);
    const std::string travelled =
        SentRecord(CQRVMavoTradingAccountPasswordUpdateReqFieldDescribe, Parse(m_api->Sent(true)[0]));
    EXPECT_EQ(Member(CQRVMavoTradingAccountPasswordUpdateReqFieldDescribe, travelled, "OldPassword"),
              Converted("i2002", "old-Pw_1"));
}

// The limits arrive as a reply that is dispatched like a received one. The query part meets the
// limit on unanswered requests, result -2, and the order part the limit per second, result -3.
TEST_F(RequestMethodsTest, FlowControlRefusalsAreReturnedAndSendNothing) {
    m_api->OpenRequestFlows();
    CQRVMavoApiReqLimitField limits;
    limits.TradeUnlimitSec = -1;  // the start phases end with the first request
    limits.QueryUnlimitSec = -1;
    limits.TradeMaxPerSec = 1;
    limits.QueryUnFinishPerSec = 1;
    CReceived reply(TID_RspApiReqLimit, FieldOf(CQRVMavoApiReqLimitFieldDescribe, limits));
    Dispatch(reply);

    CQRVMavoQryOrderField query;
    // No reply is dispatched, so the queries stay unanswered. With a limit of 1 the second still
    // passes, as one is open then; the third finds two open and is refused.
    EXPECT_EQ(m_api->ReqQryOrder(&query, 1), 0);
    EXPECT_EQ(m_api->ReqQryOrder(&query, 2), 0);
    EXPECT_EQ(m_api->ReqQryOrder(&query, 3), -2);
    EXPECT_EQ(m_api->Sent(false).size(), 2u);

    // One dialog request per second: of three more in a row at least one meets the limit, whatever
    // second they fall in.
    CQRVMavoInputOrderField order;
    EXPECT_EQ(m_api->ReqOrderInsert(&order, 4), 0);
    // The results are kept and counted because the place of the refusal depends on the clock. If a
    // new second begins before id 6, for example, the results are -3, 0, -3.
    std::vector<int> results;
    for (int id = 5; id <= 7; id++) {
        results.push_back(m_api->ReqOrderInsert(&order, id));
    }
    EXPECT_NE(std::count(results.begin(), results.end(), -3), 0);
    // One package for order 4 and one for each later order that passed; the refused ones leave no
    // package.
    EXPECT_EQ(m_api->Sent(true).size(), 1u + std::count(results.begin(), results.end(), 0));
    // The line is compared only up to the id, as the result of the last order depends on the
    // second it falls in.
    EXPECT_EQ(RequestLines().back().rfind(", CQrvcUserApiImpl::ReqOrderInsert,7,", 0), 0u);
}

// Fills the dialog limit first and then sends transfers. Their refusals are -3 and not -2, which
// shows that they count against a limit of their own.
TEST_F(RequestMethodsTest, BankTransfersShareOneSendPerSecondOutsideDialogFlowControl) {
    m_api->OpenRequestFlows();
    // The dialog series allows one request unanswered, and has it.
    CQRVMavoApiReqLimitField limits;
    limits.TradeUnlimitSec = -1;
    limits.TradeUnFinishPerSec = 1;
    CReceived reply(TID_RspApiReqLimit, FieldOf(CQRVMavoApiReqLimitFieldDescribe, limits));
    Dispatch(reply);
    CQRVMavoInputOrderField order;
    // Two orders pass and stay unanswered, and the third is refused with -2. From here on, a
    // request under dialog flow control would be refused in the same way.
    ASSERT_EQ(m_api->ReqOrderInsert(&order, 1), 0);
    ASSERT_EQ(m_api->ReqOrderInsert(&order, 2), 0);
    ASSERT_EQ(m_api->ReqOrderInsert(&order, 3), -2);

    CQRVMavoTransferFieldReqField transfer;
    CQRVMavoSignUpOrCancleAccountReqFieldField signUp;
    CQRVMavoChangeAccountReqFieldField change;
    // The calls in a braced list run from left to right, so results[0] belongs to the transfer
    // that was sent first. The five methods take three kinds of records but draw on one budget.
    std::vector<int> results = {
        m_api->ReqFromBankToFutureByFuture(&transfer, 4), m_api->ReqFromFutureToBankByFuture(&transfer, 5),
        m_api->ReqSignUpAccountByFuture(&signUp, 6), m_api->ReqCancleAccountByFuture(&signUp, 7),
        m_api->ReqChangeAccountByFuture(&change, 8)};
    const long passed = std::count(results.begin(), results.end(), 0);
    EXPECT_EQ(results[0], 0);
    // One transfer passes per second, and a second one can pass when the clock moves on during the
    // five calls. The remaining three or four are refused.
    EXPECT_GE(passed, 1);
    EXPECT_LE(passed, 2);
    EXPECT_EQ(std::count(results.begin(), results.end(), -3), 5 - passed);
    // The two orders from the start and the transfers that passed.
    EXPECT_EQ(m_api->Sent(true).size(), 2u + passed);
}

// The flow has room for one package. The second query gets the same -1 as a request without a
// session, and it is logged as well.
TEST_F(RequestMethodsTest, AFullFlowRefusesTheRequest) {
    m_api->OpenRequestFlows(1);
    CQRVMavoQryTradeField trade;
    EXPECT_EQ(m_api->ReqQryTrade(&trade, 1), 0);
    EXPECT_EQ(m_api->ReqQryTrade(&trade, 2), -1);
    EXPECT_EQ(RequestLines().back().rfind(", CQrvcUserApiImpl::ReqQryTrade,2,-1,", 0), 0u);
}

TEST_F(RequestMethodsTest, TheProxyLoginWithItsRecordsSendsThreeFieldsAndLogsThreeLines) {
    m_api->OpenRequestFlows();
    // Three different seeds, so that records swapped in the package or in the log would be
    // noticed.
    const std::string login = FilledRecord(CQRVMavoReqProxyUserLoginFieldDescribe, 1);
    const std::string dissemination = FilledRecord(CQRVMavoDisseminationFieldDescribe, 2);
    const std::string kolt = FilledRecord(CQRVMavoKoltSymbolFieldDescribe, 3);
    CQRVMavoReqProxyUserLoginField loginRecord;
    CQRVMavoDisseminationField disseminationRecord;
    CQRVMavoKoltSymbolField koltRecord;
    memcpy(static_cast<void*>(&loginRecord), login.data(), sizeof loginRecord);
    memcpy(static_cast<void*>(&disseminationRecord), dissemination.data(), sizeof disseminationRecord);
    memcpy(static_cast<void*>(&koltRecord), kolt.data(), sizeof koltRecord);
    CQrvcUserApiImpl* api = m_api;
    EXPECT_EQ(api->ReqProxyUserLogin(&loginRecord, &disseminationRecord, &koltRecord, 31), 0);
    // One missing record refuses the whole login: the checks below still find a single package and
    // only the lines of request 31.
    EXPECT_EQ(api->ReqProxyUserLogin(&loginRecord, nullptr, &koltRecord, 32), -1);

    ASSERT_EQ(m_api->Sent(true).size(), 1u);
    const TSent sent = Parse(m_api->Sent(true)[0]);
    EXPECT_EQ(sent.tid, TID_ReqProxyUserLogin);
    EXPECT_EQ(sent.requestID, 31u);
    // The three fields follow one another in a single package, in the order of the parameters.
    EXPECT_EQ(sent.content, FieldOf(CQRVMavoReqProxyUserLoginFieldDescribe, login) +
                                FieldOf(CQRVMavoDisseminationFieldDescribe, dissemination) +
                                FieldOf(CQRVMavoKoltSymbolFieldDescribe, kolt));
    const std::string name = ", CQrvcUserApiImpl::ReqProxyUserLogin,31,0,";
    // The whole log is compared, so it also shows that the refused login with id 32 wrote nothing.
    // The three lines repeat the same name, id and result and differ in the record.
    EXPECT_EQ(RequestLines(),
              (std::vector<std::string>{name + Dump(login.data(), CQRVMavoReqProxyUserLoginFieldDescribe),
                                        name + Dump(dissemination.data(), CQRVMavoDisseminationFieldDescribe),
                                        name + Dump(kolt.data(), CQRVMavoKoltSymbolFieldDescribe)}));
}

}  // namespace
}  // namespace dispatch_test
