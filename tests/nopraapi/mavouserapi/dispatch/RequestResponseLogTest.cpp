// The request and response logs: the exact line forms, the time stamp, reopening, a file that cannot be
// opened, received texts without their NUL, and secrets never written.
#include <ctime>
#include <regex>

#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"
#include "support/CapturedStdout.h"

namespace dispatch_test {
namespace {

// Opens no log by itself, since the tests are about opening them. The flows stay closed too, so
// the request methods return -1 here, and their log lines carry that result.
class RequestResponseLogTest : public DispatchTest {
protected:
    // Returns the lines with their time stamps, so that a test can check the stamp or cut it off
    // with WithoutTime. A last line without its newline is left out.
    std::vector<std::string> Lines(const std::string& path) const {
        std::vector<std::string> lines;
        const std::string text = mavo_test::ReadFile(path);
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    std::string Path(const char* name) const { return m_dir.FlowPath() + name; }
    // The clock the log's stamp comes from: time() reads a coarser one, which can still show the last
    // second when the stamp already shows the next.
    static time_t Now() {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec;
    }
};

TEST_F(RequestResponseLogTest, ARequestLineIsTheLocalTimeTheRequestItsIdResultAndRecord) {
    ASSERT_EQ(m_api->OpenRequestLog(Path("request.log").c_str()), 0);
    // The clock is read before and after the request, so the stamp has to lie between the two
    // readings, whichever second it was taken in.
    const time_t before = Now();
    CQRVMavoReqUserLogoutField logout;
    snprintf(logout.BrokerID, sizeof logout.BrokerID, "%s", "b1");
    snprintf(logout.UserID, sizeof logout.UserID, "%s", "u1");
    EXPECT_EQ(m_api->ReqUserLogout(&logout, 7), -1);
    const time_t after = Now();

    const std::vector<std::string> lines = Lines(Path("request.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutTime(lines[0]),
              ", CQrvcUserApiImpl::ReqUserLogout,7,-1,[CQRVMavoReqUserLogoutField,BrokerID,b1,UserID,u1]");
    // The stamp is the local time of the request.
    const std::string stamp = lines[0].substr(0, 17);
    ASSERT_TRUE(std::regex_match(stamp, std::regex("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2}"))) << stamp;
    bool matches = false;
    // Both ends are included, since the stamp can fall in the same second as either reading. In
    // the usual case the two are equal and the loop runs once.
    for (time_t t = before; t <= after; t++) {
        struct tm local;
        localtime_r(&t, &local);
        // Room for the 17 characters of the stamp and the NUL; with less, strftime would not give
        // a usable text.
        char text[18];
        strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local);
        matches = matches || stamp == text;
    }
    EXPECT_TRUE(matches) << stamp;
}

// Sends the four combinations of information and record, present or absent, and checks what the
// line writes in place of a missing part.
TEST_F(RequestResponseLogTest, ResponseLinesWithAndWithoutInformationAndRecord) {
    ASSERT_EQ(m_api->OpenResponseLog(Path("response.log").c_str()), 0);
    CQRVMavoRspUserLogoutField logout;
    snprintf(logout.BrokerID, sizeof logout.BrokerID, "%s", "b1");
    snprintf(logout.UserID, sizeof logout.UserID, "%s", "u1");
    // The information field stands in front of the record. Chain 'L' marks the last package of a
    // reply and is logged as IsLast[1], while the 'C' below gives IsLast[0].
    CReceived withInfo(TID_RspUserLogout,
                       InfoField(3, "bad") + FieldOf(CQRVMavoRspUserLogoutFieldDescribe, logout), 'L', 12);
    Dispatch(withInfo);
    CReceived withoutInfo(TID_RspUserLogout, FieldOf(CQRVMavoRspUserLogoutFieldDescribe, logout), 'C', 13);
    Dispatch(withoutInfo);
    CReceived insert(TID_RspOrderInsert, InfoField(0, "ok"), 'L', 14);
    Dispatch(insert);
    // With empty content the reply has neither information nor record, so both placeholders appear
    // in one line.
    CReceived signUp(TID_RspSignUpAccountByFuture, "", 'L', 15);
    Dispatch(signUp);

    const std::vector<std::string> lines = Lines(Path("response.log"));
    ASSERT_EQ(lines.size(), 4u);
    // The line holds the request id, the last flag, the error id, the message and the record.
    // Without information the error id stays empty and the message reads "RspInfo is NULL";
    // without a record its parameter name is written, followed by NULL.
    EXPECT_EQ(WithoutTime(lines[0]),
              ",CQrvcUserApiImpl::OnRspUserLogout,12,IsLast[1],3,bad,"
              "[CQRVMavoRspUserLogoutField,BrokerID,b1,UserID,u1]");
    EXPECT_EQ(WithoutTime(lines[1]),
              ",CQrvcUserApiImpl::OnRspUserLogout,13,IsLast[0],,RspInfo is NULL,"
              "[CQRVMavoRspUserLogoutField,BrokerID,b1,UserID,u1]");
    EXPECT_EQ(WithoutTime(lines[2]),
              ",CQrvcUserApiImpl::OnRspOrderInsert,14,IsLast[1],0,ok,pInputOrder NULL");
    EXPECT_EQ(WithoutTime(lines[3]),
              ",CQrvcUserApiImpl::OnRspSignUpAccountByFuture,15,IsLast[1],,RspInfo is "
              "NULL,pSignUpOrCancleAccountRspField NULL");
}

// Request ids, results and error ids are written signed, a received request id of 2^32 - 1 as -1.
TEST_F(RequestResponseLogTest, NumbersOfTheLineHeadAreWrittenSigned) {
    ASSERT_EQ(m_api->OpenRequestLog(Path("request.log").c_str()), 0);
    ASSERT_EQ(m_api->OpenResponseLog(Path("response.log").c_str()), 0);
    CQRVMavoReqUserLogoutField request;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so
    // putting a minus before it would not give an int constant.
    EXPECT_EQ(m_api->ReqUserLogout(&request, -2147483647 - 1), -1);
    CQRVMavoRspUserLogoutField logout;
    CReceived reply(TID_RspUserLogout,
                    InfoField(-2147483647 - 1, "") + FieldOf(CQRVMavoRspUserLogoutFieldDescribe, logout), 'L',
                    0xffffffffu);
    Dispatch(reply);
    // A received id is unsigned on the wire and signed in the log, so 0x80000000 has to appear as
    // -2147483648, just as 0xffffffff appears as -1 above.
    CReceived empty(TID_RspOrderInsert, InfoField(-3, "x"), 'L', 0x80000000u);
    Dispatch(empty);
    EXPECT_EQ(
        WithoutTime(Lines(Path("request.log")).at(0)),
        ", CQrvcUserApiImpl::ReqUserLogout,-2147483648,-1,[CQRVMavoReqUserLogoutField,BrokerID,,UserID,]");
    const std::vector<std::string> lines = Lines(Path("response.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutTime(lines[0]),
              ",CQrvcUserApiImpl::OnRspUserLogout,-1,IsLast[1],-2147483648,,"
              "[CQRVMavoRspUserLogoutField,BrokerID,,UserID,]");
    EXPECT_EQ(WithoutTime(lines[1]),
              ",CQrvcUserApiImpl::OnRspOrderInsert,-2147483648,IsLast[1],-3,x,pInputOrder NULL");
}

// Fills the text members to their last byte, leaving no NUL. A log that relied on one would run on
// from BrokerID into whatever lies behind it.
TEST_F(RequestResponseLogTest, ReceivedTextsWithoutTheirNulAreWrittenWithinTheirMembers) {
    ASSERT_EQ(m_api->OpenResponseLog(Path("response.log").c_str()), 0);
    CQRVMavoRspInfoField info;
    memset(info.ErrorMsg, 'x', sizeof info.ErrorMsg);
    CQRVMavoRspUserLogoutField logout;
    memset(logout.BrokerID, 'b', sizeof logout.BrokerID);
    memset(logout.UserID, 'u', sizeof logout.UserID);
    CReceived package(TID_RspUserLogout, FieldOf(CQRVMavoRspInfoFieldDescribe, info) +
                                             FieldOf(CQRVMavoRspUserLogoutFieldDescribe, logout));
    Dispatch(package);
    const std::vector<std::string> lines = Lines(Path("response.log"));
    ASSERT_EQ(lines.size(), 1u);
    // The lengths are the full sizes of the members: 81 for the message, 11 for BrokerID and 16
    // for UserID. Nothing is cut off and nothing is added.
    EXPECT_EQ(WithoutTime(lines[0]), ",CQrvcUserApiImpl::OnRspUserLogout,0,IsLast[1],0," +
                                         std::string(81, 'x') + ",[CQRVMavoRspUserLogoutField,BrokerID," +
                                         std::string(11, 'b') + ",UserID," + std::string(16, 'u') + "]");
}

TEST_F(RequestResponseLogTest, PasswordsAreWrittenEmptyInBothLogs) {
    ASSERT_EQ(m_api->OpenRequestLog(Path("request.log").c_str()), 0);
    ASSERT_EQ(m_api->OpenResponseLog(Path("response.log").c_str()), 0);
    CQRVMavoUserPasswordUpdateField update;
    snprintf(update.UserID, sizeof update.UserID, "%s", "u1");
    snprintf(update.OldPassword, sizeof update.OldPassword, "%s", "Secret-1");
    snprintf(update.NewPassword, sizeof update.NewPassword, "%s", "Secret-2");
    // The request is refused for want of a session, not because of its passwords: one that failed
    // to convert would leave no line to check.
    EXPECT_EQ(m_api->ReqUserPasswordUpdate(&update, 1), -1);
    // The reply carries the same record with both passwords in it, so it is the response log that
    // has to leave them out.
    CReceived reply(TID_RspUserPasswordUpdate, FieldOf(CQRVMavoUserPasswordUpdateFieldDescribe, update));
    Dispatch(reply);
    // One text serves for both logs, as request and reply use the same record. The names of the
    // secret members stay in the line and only their values are missing, just as for the BrokerID
    // that was never set.
    const std::string expected =
        "[CQRVMavoUserPasswordUpdateField,BrokerID,,UserID,u1,OldPassword,,NewPassword,]";
    EXPECT_EQ(WithoutTime(Lines(Path("request.log")).at(0)),
              ", CQrvcUserApiImpl::ReqUserPasswordUpdate,1,-1," + expected);
    EXPECT_EQ(WithoutTime(Lines(Path("response.log")).at(0)),
              ",CQrvcUserApiImpl::OnRspUserPasswordUpdate,0,IsLast[1],,RspInfo is NULL," + expected);
}

TEST_F(RequestResponseLogTest, OpeningAgainClosesTheFirstFileAndAppendsToTheSecond) {
    ASSERT_EQ(m_api->OpenRequestLog(Path("first.log").c_str()), 0);
    CQRVMavoReqUserLogoutField logout;
    m_api->ReqUserLogout(&logout, 1);
    // Gives the second file a line before the log opens it. If opening cut the file, that line
    // would be gone and the count below would be one.
    FILE* second = fopen(Path("second.log").c_str(), "w");
    ASSERT_NE(second, nullptr);
    fputs("earlier\n", second);
    fclose(second);
    ASSERT_EQ(m_api->OpenRequestLog(Path("second.log").c_str()), 0);
    m_api->ReqUserLogout(&logout, 2);

    const std::vector<std::string> first = Lines(Path("first.log"));
    // Still one line: the second request went only to the file opened last.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("ReqUserLogout,1,"), std::string::npos);
    const std::vector<std::string> lines = Lines(Path("second.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier");
    EXPECT_NE(lines[1].find("ReqUserLogout,2,"), std::string::npos);
}

TEST_F(RequestResponseLogTest, AFileThatCannotBeOpenedLeavesTheLogClosed) {
    // The directory does not exist, so the file cannot be created.
    const std::string missing = Path("no-such-dir/x.log");
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_api->OpenRequestLog(missing.c_str()), -1);
    EXPECT_EQ(m_api->OpenResponseLog(missing.c_str()), -1);
    // Both messages go to standard output, in the order of the two calls, with the path in
    // brackets.
    EXPECT_EQ(dravo_vbn::test::CapturedStdout(), "Can't open request log file [" + missing +
                                                     "]\nCan't open response log file [" + missing + "]\n");

    // A log that was open is closed by the failed attempt.
    ASSERT_EQ(m_api->OpenRequestLog(Path("request.log").c_str()), 0);
    // Captured again only to keep the expected message out of the test's output; the text was
    // checked above, so the result is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(m_api->OpenRequestLog(missing.c_str()), -1);
    dravo_vbn::test::CapturedStdout();
    CQRVMavoReqUserLogoutField logout;
    // The request after the failed attempt must not reach the file that was open before. That file
    // was created by the successful opening and has to stay empty.
    m_api->ReqUserLogout(&logout, 1);
    EXPECT_TRUE(Lines(Path("request.log")).empty());
}

}  // namespace
}  // namespace dispatch_test
