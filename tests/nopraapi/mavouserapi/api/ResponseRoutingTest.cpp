// Routing of the packages no subscriber takes: login replies and the resume record, market data by the
// topic in the request id, everything else by its series; and Dissemination fields setting topic counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "datastruct/DayNumber.h"
#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"

namespace {

using dravo_vbn::CQRVCPackage;
using dravo_vbn::test::FieldBytes;
using dravo_vbn::test::LoadBytes;
using dravo_vbn::test::PutU32;
using dravo_vbn::test::QrvcBytes;
using mavo_test::CEventLog;
using mavo_test::CProbeUserApi;
using mavo_test::CScratchDir;
using mavo_test::Header;

// Turns a filled record into one field as it travels: its field id and its stream bytes. The
// string gets the describe's stream length first, because StructToStream writes straight into it.
// The cast drops the record's type, so nothing here checks that record and describe belong
// together; the caller must pair them.
template <class TRecord>
std::string StreamOf(const TRecord& record, const dravo_vbn::CFieldDescribe& describe) {
    std::string stream(describe.GetStreamLength(), '\0');
    describe.StructToStream(reinterpret_cast<const char*>(&record), &stream[0], false);
    return FieldBytes(describe.GetFieldID(), stream);
}

std::string LoginField(const char* tradingDay, int dataCenter) {
    CQRVMavoRspUserLoginField login;
    // Copies the text without its terminator, and no more than the field holds: "20240105" puts 8
    // bytes. Where the text ends then rests on what the new record already holds behind them.
    memcpy(login.TradingDay, tradingDay, strnlen(tradingDay, sizeof login.TradingDay));
    login.DataCenterID = dataCenter;
    return StreamOf(login, CQRVMavoRspUserLoginFieldDescribe);
}

// The second record a login reply needs. The tests use 0 for a login that succeeded and 12 for one
// that failed.
std::string InfoField(int errorId) {
    CQRVMavoRspInfoField info;
    info.ErrorID = errorId;
    return StreamOf(info, CQRVMavoRspInfoFieldDescribe);
}

// Written by hand as two 32-bit values, series first and then sequence number, so the bytes do not
// depend on StructToStream. Swapping the two would set the wrong topic's count.
std::string DisseminationField(int series, int sequenceNo) {
    std::string data;
    PutU32(&data, static_cast<uint32_t>(series));
    PutU32(&data, static_cast<uint32_t>(sequenceNo));
    return FieldBytes(CQRVMavoDisseminationFieldDescribe.GetFieldID(), data);
}

class ResponseRoutingTest : public testing::Test {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        // The object gets a pointer to m_log and works in m_dir, so TearDown releases it while
        // both members still exist.
        m_api = new CProbeUserApi(m_dir.FlowPath(), "MduserApi", &m_log);
        m_api->SubscribePrivate();
    }
    void TearDown() override { m_api->Release(); }

    // Hands the bytes to the response handler as the session would.
    void Respond(const mavo_test::TWireHeader& header, const std::string& content) {
        CQRVCPackage package;
        LoadBytes(&package, QrvcBytes(header, content));
        // A failed ASSERT leaves only Respond, not the test that called it, so the checks after
        // the call still run.
        ASSERT_GT(package.ValidPackage(), 0);
        m_api->HandleResponse(&package, nullptr);
    }
    // For known topics only: GetSubscriber gives null for an unknown one, as topic 99 shows below,
    // and the result is used unchecked.
    int Count(WORD topic) { return m_api->GetSubscriber(topic)->GetReceivedCount(); }

    CScratchDir m_dir;
    CEventLog m_log;
    CProbeUserApi* m_api = nullptr;
};

TEST_F(ResponseRoutingTest, SuccessfulLoginMovesTheTopicsToItsTradingDay) {
    // Both kinds of reply must move the day. The second day differs from the first because a
    // repeated day keeps the counts, and the check for 0 would then fail on the second pass.
    const std::pair<uint32_t, const char*> logins[] = {{TID_RspUserLogin, "20240105"},
                                                       {TID_RspQueryUserLogin, "20240108"}};
    for (const auto& login : logins) {
        m_api->GetSubscriber(1)->SetReceivedCount(5);
        m_api->GetSubscriber(2)->SetReceivedCount(17);
        Respond(Header(1, login.first, 1), LoginField(login.second, 3) + InfoField(0));
        EXPECT_STREQ(m_api->GetTradingDay(), login.second);
        EXPECT_EQ(Count(1), 5) << "the dialog topic keeps its count";
        EXPECT_EQ(Count(2), 0) << "the Private topic starts the new day";
        char line[32];
        // The counter file holds one line: the day number padded to 5 places, a comma, the count
        // padded to 10 and a newline. The count is already 0 in the file, not just in memory.
        snprintf(line, sizeof line, "%5d,%10d\n", dravo_vbn::DateToDayNumber(login.second), 0);
        EXPECT_EQ(mavo_test::ReadFile(m_dir.FlowPath() + "Private.con"), line);
        EXPECT_EQ(m_log.Entries().back(),
                  "Dispatch " + mavo_test::Hex(static_cast<int>(login.first)) + " topic 1 seq 1");

        // The same day again keeps the counts.
        m_api->GetSubscriber(2)->SetReceivedCount(4);
        Respond(Header(1, login.first, 2), LoginField(login.second, 3) + InfoField(0));
        EXPECT_EQ(Count(2), 4);
    }
}

// The application reads the trading day while login replies change it on the API's thread: it sees one
// whole day or the other, and its text keeps still until it asks again.
TEST_F(ResponseRoutingTest, TradingDayIsReadWholeWhileLoginsChangeIt) {
    const char* const days[] = {"20240105", "20240108"};
    std::atomic<bool> done{false};
    std::thread replies([&] {
        // Even turns send the first day and odd turns the second. The last turn is 199, so the day
        // left at the end is days[1], which the final check expects.
        for (int i = 0; i < 200; i++) {
            Respond(Header(1, TID_RspUserLogin, i + 1), LoginField(days[i % 2], 3) + InfoField(0));
        }
        done = true;
    });
    int torn = 0;
    int reads = 0;
    // Reads at least once even if all the replies are through before this loop starts.
    while (!done.load() || reads == 0) {
        const char* day = m_api->GetTradingDay();
        const std::string seen(day);
        // The empty text counts as whole, since the first read may come before the first login.
        torn += seen != "" && seen != days[0] && seen != days[1];
        // Compares the copy with the same pointer again, which catches a text that was overwritten
        // after it was handed out.
        torn += seen != day;
        reads++;
    }
    replies.join();
    EXPECT_EQ(torn, 0);
    EXPECT_STREQ(m_api->GetTradingDay(), days[1]);
}

// The text belongs to its object: another object's day, a later login, or the end of the thread that
// asked never changes a text already handed out.
TEST_F(ResponseRoutingTest, TradingDayTextStaysWithItsObject) {
    Respond(Header(1, TID_RspUserLogin, 1), LoginField("20240105", 3) + InfoField(0));
    CScratchDir otherDir;
    CEventLog otherLog;
    CProbeUserApi* other = new CProbeUserApi(otherDir.FlowPath(), "MduserApi", &otherLog);
    CQRVCPackage package;
    // Built by hand because Respond always hands its package to m_api.
    LoadBytes(&package, QrvcBytes(Header(1, TID_RspUserLogin, 1), LoginField("20240311", 3) + InfoField(0)));
    ASSERT_GT(package.ValidPackage(), 0);
    other->HandleResponse(&package, nullptr);

    // Kept as bare pointers, not copied, so the later checks read the very same text again after
    // more logins.
    const char* mine = m_api->GetTradingDay();
    const char* theirs = other->GetTradingDay();
    EXPECT_STREQ(mine, "20240105");
    EXPECT_STREQ(theirs, "20240311");

    const char* fromThread = nullptr;
    // The join comes before the pointer is read, so the asking thread is gone by then. A text kept
    // in that thread's own storage would have gone with it.
    std::thread asker([&] { fromThread = m_api->GetTradingDay(); });
    asker.join();
    EXPECT_STREQ(fromThread, "20240105") << "still there after its thread ended";

    Respond(Header(1, TID_RspUserLogin, 2), LoginField("20240108", 3) + InfoField(0));
    EXPECT_STREQ(m_api->GetTradingDay(), "20240108");
    EXPECT_STREQ(mine, "20240105") << "a text handed out never changes";
    EXPECT_STREQ(fromThread, "20240105");
    EXPECT_STREQ(theirs, "20240311");
    other->Release();
}

TEST_F(ResponseRoutingTest, FailedOrIncompleteLoginsChangeNothing) {
    m_api->GetSubscriber(2)->SetReceivedCount(17);
    Respond(Header(1, TID_RspUserLogin, 1), LoginField("20240105", 3) + InfoField(12));
    EXPECT_STREQ(m_api->GetTradingDay(), "");
    EXPECT_EQ(Count(2), 17);
    EXPECT_EQ(m_log.Entries().size(), 1u) << "a failed login still reaches the dispatcher";

    // One reply lacks the info record and the next lacks the login record. The log stays at the
    // one entry from the failed login above.
    Respond(Header(1, TID_RspUserLogin, 2), LoginField("20240105", 3));
    Respond(Header(1, TID_RspUserLogin, 3), InfoField(0));
    EXPECT_EQ(m_log.Entries().size(), 1u) << "a reply without both records is dropped";
    EXPECT_STREQ(m_api->GetTradingDay(), "");
    EXPECT_EQ(Count(2), 17);
}

TEST_F(ResponseRoutingTest, PackagesGoToTheirTopics) {
    // Market data is sent with series 0, so topic 7 can only come from request id 0x00030007,
    // whose upper 0x0003 plays no part. The order query carries an id ending in 9 but goes to
    // topic 5, its series.
    Respond(Header(0, TID_RtnDepthMarketData, 1, 0x00030007), "");
    Respond(Header(0, TID_RtnDepthMarketDataDelta, 2, 0x00030008), "");
    Respond(Header(5, TID_RspQryOrder, 3, 0x00030009), "");
    const std::vector<std::string> expected = {
        "Dispatch " + mavo_test::Hex(TID_RtnDepthMarketData) + " topic 7 seq 1",
        "Dispatch " + mavo_test::Hex(TID_RtnDepthMarketDataDelta) + " topic 8 seq 2",
        "Dispatch " + mavo_test::Hex(TID_RspQryOrder) + " topic 5 seq 3",
    };
    EXPECT_EQ(m_log.Entries(), expected);
}

TEST_F(ResponseRoutingTest, DisseminationSetsTheCountsOfKnownTopics) {
    CQRVCPackage package;
    // The unknown topic 99 stands between two known ones, so the 3 for topic 4 shows that skipping
    // it does not end the loop over the fields.
    LoadBytes(&package,
              QrvcBytes(Header(1, TID_RtnDissemination, 1),
                        DisseminationField(2, 40) + DisseminationField(99, 7) + DisseminationField(4, 3)));
    ASSERT_GT(package.ValidPackage(), 0);
    m_api->HandleDissemination(&package);
    EXPECT_EQ(Count(2), 40);
    EXPECT_EQ(Count(4), 3);
    EXPECT_EQ(m_api->GetSubscriber(99), nullptr);
    // The day number is 0 because no login came first. The new count of 40 is written to the file
    // at once.
    EXPECT_EQ(mavo_test::ReadFile(m_dir.FlowPath() + "Private.con"), "    0,        40\n");
    EXPECT_TRUE(m_log.Entries().empty()) << "no callback";
}

}  // namespace
