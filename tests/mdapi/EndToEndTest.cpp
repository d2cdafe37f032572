// The exported market-data interface against the test front on loopback: connect, log in, subscribe,
// receive full and delta depth market data as exported records, unsubscribe, log out and release.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "mdapi/KestoMdFieldConvert.h"
#include "support/CapturedStdout.h"
#include "support/LoopbackPeer.h"
#include "support/ResumeSaves.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"
#include "testfront/TestFrontLogin.h"

namespace {

// Everything waited for arrives within this; a missing callback fails instead of hanging.
const int kWaitMs = 20000;

// A text member as the application reads it: bounded by the member, which a full-width text fills.
template <size_t N>
std::string TextOf(const char (&member)[N]) {
    return std::string(member, strnlen(member, N));
}

template <size_t N>
std::string BytesOf(const char (&member)[N]) {
    return std::string(member, N);
}

// A text of length n whose characters tell their places.
std::string LongText(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; i++) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

using dravo_vbn::test::CScratchDir;

// Records every callback as a line of text, and the last depth record of each instrument, for the test's
// thread to wait on.
class CRecordingMdSpi : public CKestoQrvcMdSpi {
public:
    virtual ~CRecordingMdSpi() {}

    void OnFrontConnected() override { Add("FrontConnected"); }
    void OnFrontDisconnected(int reason) override { Add("FrontDisconnected " + std::to_string(reason)); }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* login, CKestoQrvcRspInfoField* info, int requestID,
                        bool isLast) override {
        std::string line = "RspUserLogin " + Info(info) + Scalars(requestID, isLast);
        if (login != nullptr) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Login = *login;
        }
        Add(line);
    }
    void OnRspUserLogout(CKestoQrvcUserLogoutField* logout, CKestoQrvcRspInfoField* info, int requestID,
                         bool isLast) override {
        Add("RspUserLogout " +
            (logout != nullptr ? TextOf(logout->BrokerID) + "/" + TextOf(logout->UserID) : "null") + " " +
            Info(info) + Scalars(requestID, isLast));
    }
    void OnRspError(CKestoQrvcRspInfoField* info, int requestID, bool isLast) override {
        Add("RspError " + Info(info) + Scalars(requestID, isLast));
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info, int,
                            bool isLast) override {
        Add("RspSubMarketData " + Instrument(instrument) + " " + Info(info) + (isLast ? " last" : " more"));
    }
    void OnRspUnSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info,
                              int, bool isLast) override {
        Add("RspUnSubMarketData " + Instrument(instrument) + " " + Info(info) + (isLast ? " last" : " more"));
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        ASSERT_NE(depth, nullptr);
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Depth[TextOf(depth->InstrumentID)] = *depth;
            m_nDepthCount[TextOf(depth->InstrumentID)]++;
        }
        Add("RtnDepthMarketData " + TextOf(depth->InstrumentID));
    }

    // True once ready holds, checked at each callback.
    bool WaitUntil(const std::function<bool()>& ready) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), ready);
    }
    bool WaitFor(const std::string& line) {
        return WaitUntil([&] { return CountLocked(line) > 0; });
    }
    int Count(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_Lock);
        return CountLocked(line);
    }
    // Called under the lock, from a WaitUntil condition, or after the callbacks ended.
    int DepthCountLocked(const std::string& instrument) { return m_nDepthCount[instrument]; }
    int DepthCount(const std::string& instrument) {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nDepthCount[instrument];
    }
    CKestoQrvcDepthMarketDataField Depth(const std::string& instrument) {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Depth[instrument];
    }
    CKestoQrvcRspUserLoginField Login() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Login;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Lines;
    }

private:
    static std::string Info(const CKestoQrvcRspInfoField* info) {
        return info != nullptr ? std::to_string(info->ErrorID) + " '" + TextOf(info->ErrorMsg) + "'"
                               : "noinfo";
    }
    static std::string Instrument(const CKestoQrvcSpecificInstrumentField* instrument) {
        return instrument != nullptr ? TextOf(instrument->InstrumentID) : "null";
    }
    static std::string Scalars(int requestID, bool isLast) {
        return " " + std::to_string(requestID) + (isLast ? " last" : " more");
    }
    int CountLocked(const std::string& line) {
        int n = 0;
        for (const std::string& l : m_Lines) {
            n += l == line;
        }
        return n;
    }
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Lines.push_back(line);
        m_Changed.notify_all();
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
    std::map<std::string, CKestoQrvcDepthMarketDataField> m_Depth;
    std::map<std::string, int> m_nDepthCount;
    CKestoQrvcRspUserLoginField m_Login{};
};

class EndToEndTest : public ::testing::Test {
protected:
    explicit EndToEndTest(
        const kesto_testfront::TTestFrontOptions& options = kesto_testfront::TTestFrontOptions()) {
        dravo_vbn::InitLibrary();
        front.reset(new kesto_testfront::CTestFront(options));
        front->Start(0);
        std::string flowPath = scratch.FlowPath();
        api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), true, true);
    }
    ~EndToEndTest() override {
        if (api != nullptr) {
            api->Release();
        }
        front->Stop();
    }

    // Registers the callback object and the front, starts, and waits for the connection.
    bool Connect() {
        api->RegisterSpi(&spi);
        std::string location = front->GetLocation();
        api->RegisterFront(&location[0]);
        api->Init();
        return spi.WaitFor("FrontConnected");
    }

    int Login(int requestID) {
        CKestoQrvcReqUserLoginField login;
        memset(&login, 0, sizeof login);
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "user01");
        strcpy(login.Password, "secret");
        strcpy(login.UserProductInfo, "mdtest");
        return api->ReqUserLogin(&login, requestID);
    }

    // The instrument's state at the front as the application should see it.
    CKestoQrvcDepthMarketDataField FrontState(const std::string& instrument) {
        CQRVMavoDepthMarketDataField record;
        EXPECT_TRUE(front->GetInstrumentRecord(instrument, &record)) << instrument;
        CKestoQrvcDepthMarketDataField exported;
        ConvertRecord(record, &exported);
        return exported;
    }

    static bool Same(const CKestoQrvcDepthMarketDataField& a, const CKestoQrvcDepthMarketDataField& b) {
        return memcmp(&a, &b, sizeof a) == 0;
    }

    CScratchDir scratch;
    std::unique_ptr<kesto_testfront::CTestFront> front;
    CKestoQrvcMdApi* api = nullptr;
    CRecordingMdSpi spi;
};

TEST_F(EndToEndTest, LoginSubscribeReceiveUnsubscribeLogout) {
    ASSERT_NE(api, nullptr);
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(7), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 7 last"));
    const CKestoQrvcRspUserLoginField login = spi.Login();
    EXPECT_STREQ(login.BrokerID, "9999");
    EXPECT_STREQ(login.UserID, "user01");
    EXPECT_EQ(strlen(login.TradingDay), 8u);
    EXPECT_STREQ(api->GetTradingDay(), login.TradingDay);
    kesto_testfront::TTestFrontLogin received;
    ASSERT_TRUE(front->GetLastLogin(&received));
    EXPECT_STREQ(received.login.UserID, "user01");
    EXPECT_STREQ(received.login.UserProductInfo, "mdtest");

    char first[] = "kt2501";
    char second[] = "kt2502";
    char* instruments[] = {first, second};
    EXPECT_EQ(api->SubscribeMarketData(instruments, 2), 0);
    ASSERT_TRUE(spi.WaitFor("RspSubMarketData kt2501 0 '' more"));
    ASSERT_TRUE(spi.WaitFor("RspSubMarketData kt2502 0 '' last"));
    // The snapshot of each instrument, in full.
    ASSERT_TRUE(spi.WaitUntil(
        [&] { return spi.DepthCountLocked("kt2501") >= 1 && spi.DepthCountLocked("kt2502") >= 1; }));
    EXPECT_TRUE(Same(spi.Depth("kt2501"), FrontState("kt2501")));
    EXPECT_EQ(std::string(spi.Depth("kt2502").ExchangeInstrumentID), "kt2502");

    // Updates go round the front's four instruments: two rounds change each subscribed one twice, as deltas
    // that the application sees rebuilt.
    const int before1 = spi.DepthCount("kt2501");
    const int before2 = spi.DepthCount("kt2502");
    front->PushUpdates(8);
    ASSERT_TRUE(spi.WaitUntil([&] {
        return spi.DepthCountLocked("kt2501") >= before1 + 2 && spi.DepthCountLocked("kt2502") >= before2 + 2;
    }));
    ASSERT_TRUE(front->WaitForCounters(
        [](const kesto_testfront::TTestFrontCounters& c) { return c.deltaRecordsSent >= 4; }, kWaitMs));
    EXPECT_TRUE(Same(spi.Depth("kt2501"), FrontState("kt2501")));
    EXPECT_TRUE(Same(spi.Depth("kt2502"), FrontState("kt2502")));

    char* unsubscribed[] = {first};
    EXPECT_EQ(api->UnSubscribeMarketData(unsubscribed, 1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUnSubMarketData kt2501 0 '' last"));
    const int after1 = spi.DepthCount("kt2501");
    const int after2 = spi.DepthCount("kt2502");
    front->PushUpdates(8);
    ASSERT_TRUE(spi.WaitUntil([&] { return spi.DepthCountLocked("kt2502") >= after2 + 2; }));
    EXPECT_EQ(spi.DepthCount("kt2501"), after1);

    CKestoQrvcUserLogoutField logout;
    memset(&logout, 0, sizeof logout);
    strcpy(logout.BrokerID, "9999");
    strcpy(logout.UserID, "user01");
    EXPECT_EQ(api->ReqUserLogout(&logout, 8), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogout 9999/user01 0 '' 8 last"));

    // The connection Release closes makes no callback.
    const size_t lines = spi.Lines().size();
    api->Release();
    api = nullptr;
    EXPECT_EQ(spi.Lines().size(), lines);
    EXPECT_EQ(spi.Count("FrontDisconnected 0"), 0);
}

TEST_F(EndToEndTest, RefusedLoginCarriesTheFrontsError) {
    front->SetLoginError(13, "bad password");
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(3), 0);
    EXPECT_TRUE(spi.WaitFor("RspUserLogin 13 'bad password' 3 last"));
}

struct TLoginCase {
    std::string userId;
    std::string password;
    int result;
};

// The user ids and passwords the header says ReqUserLogin refuses with -1, and their neighbours that go
// out: each accepted one reaches the front, no refused one does.
TEST_F(EndToEndTest, LoginRefusesExactlyTheUserIdsAndPasswordsTheHeaderNames) {
    const TLoginCase cases[] = {
        {"user01", "secret", 0},
        {"", "secret", -1},
        {"user01", "", -1},
        {"user01", std::string(30, '~'), 0},
        {"user01", std::string(31, 'a'), -1},
        {"user01", std::string(40, 'a'), -1},
        {"user01", "!~", 0},
        {"user01", "with space", -1},
        {"user01", "tab\there", -1},
        {"user01", "del\x7f", -1},
        {"user01", "caf\xc3\xa9", -1},
        {"user 01\t\xc3\xa9", "secret", 0},
        {"abcdefghijklmnop", "secret", 0},
    };
    ASSERT_TRUE(Connect());
    int accepted = 0;
    int requestID = 0;
    for (const TLoginCase& login : cases) {
        CKestoQrvcReqUserLoginField record;
        memset(&record, 0, sizeof record);
        strcpy(record.BrokerID, "9999");
        // A user id of the member's full width has no NUL.
        memcpy(record.UserID, login.userId.data(), std::min(login.userId.size(), sizeof record.UserID));
        memcpy(record.Password, login.password.data(), login.password.size());
        EXPECT_EQ(login.result, api->ReqUserLogin(&record, ++requestID))
            << "user id [" << login.userId << "], password [" << login.password << "]";
        accepted += login.result == 0 ? 1 : 0;
    }
    EXPECT_TRUE(front->WaitForCounters(
        [&](const kesto_testfront::TTestFrontCounters& c) { return c.loginsAccepted >= accepted; }, kWaitMs));
    EXPECT_EQ(accepted, front->GetCounters().loginsAccepted);
}

TEST_F(EndToEndTest, SubscriptionRefusalsReachTheApplication) {
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 1 last"));
    char unknown[] = "nosuch";
    char* instruments[] = {unknown};
    EXPECT_EQ(api->SubscribeMarketData(instruments, 1), 0);
    EXPECT_TRUE(spi.WaitFor("RspSubMarketData nosuch " +
                            std::to_string(kesto_testfront::kErrorUnknownInstrument) +
                            " 'instrument not found' last"));
}

// Calls that name no instrument, or one the request record cannot carry whole, are refused before anything
// is queued: the front receives nothing of them. An id of the record's full 40 characters still goes out
// whole.
TEST_F(EndToEndTest, BadSubscriptionArgumentsReachNothingOfTheFront) {
    std::string widest = LongText(40);
    CQRVMavoDepthMarketDataField record;
    ASSERT_TRUE(front->GetInstrumentRecord("kt2501", &record));
    memcpy(record.InstrumentID, widest.data(), widest.size());
    record.InstrumentID[widest.size()] = '\0';
    front->PushRecord(record);
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 1 last"));

    char known[] = "kt2501";
    std::string tooLong = widest + "x";
    char* one[] = {known};
    char* nullEntry[] = {known, nullptr};
    char* longEntry[] = {known, &tooLong[0]};
    struct TCase {
        const char* name;
        char** ids;
        int count;
    };
    const TCase cases[] = {
        {"null array, count 5", nullptr, 5},
        {"null array, count 0", nullptr, 0},
        {"count 0", one, 0},
        {"count -5", one, -5},
        {"a null entry", nullEntry, 2},
        {"41 characters", longEntry, 2},
    };
    const kesto_testfront::TTestFrontCounters before = front->GetCounters();
    for (const TCase& c : cases) {
        EXPECT_EQ(api->SubscribeMarketData(c.ids, c.count), -1) << c.name;
        EXPECT_EQ(api->UnSubscribeMarketData(c.ids, c.count), -1) << c.name;
    }
    // The requests go out in order, so by the reply to this one the front has seen all that came before.
    char* widestIds[] = {&widest[0]};
    ASSERT_EQ(api->SubscribeMarketData(widestIds, 1), 0);
    ASSERT_TRUE(spi.WaitFor("RspSubMarketData " + widest.substr(0, 31) + " 0 '' last"));
    const kesto_testfront::TTestFrontCounters after = front->GetCounters();
    EXPECT_EQ(after.packagesReceived - before.packagesReceived, 2) << "its instrument and its end";
    EXPECT_EQ(after.subscribeRequests - before.subscribeRequests, 1);
    EXPECT_EQ(after.instrumentsSubscribed - before.instrumentsSubscribed, 1);
    EXPECT_EQ(after.unsubscribeRequests, before.unsubscribeRequests);
    EXPECT_EQ(after.instrumentsUnsubscribed, before.instrumentsUnsubscribed);
}

TEST_F(EndToEndTest, AFullWidthErrorTextArrivesWhole) {
    const std::string message = LongText(81);
    front->SetLoginError(13, message);
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(3), 0);
    EXPECT_TRUE(spi.WaitFor("RspUserLogin 13 '" + message + "' 3 last"));
}

// Instruments of 31 and 36 characters and a system name of 41: the front sends them whole.
kesto_testfront::TTestFrontOptions WideTextFront() {
    kesto_testfront::TTestFrontOptions options;
    options.instruments = {LongText(31), "X" + LongText(35)};
    options.tradingSystemName = LongText(41);
    return options;
}

class WideTextEndToEndTest : public EndToEndTest {
protected:
    WideTextEndToEndTest() : EndToEndTest(WideTextFront()) {}
};

// Texts as wide as their exported member arrive at its full width without a NUL, longer ones as their
// first bytes; short ones end in NUL bytes to the end of the member.
TEST_F(WideTextEndToEndTest, TextsArriveAtTheMembersFullWidth) {
    const std::string exact = LongText(31);
    const std::string longer = "X" + LongText(35);
    const std::string cut = longer.substr(0, 31);
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 1 last"));
    const CKestoQrvcRspUserLoginField login = spi.Login();
    EXPECT_EQ(BytesOf(login.SystemName), LongText(41));
    EXPECT_EQ(BytesOf(login.UserID), "user01" + std::string(10, '\0'));

    std::string first = exact;
    std::string second = longer;
    char* instruments[] = {&first[0], &second[0]};
    EXPECT_EQ(api->SubscribeMarketData(instruments, 2), 0);
    ASSERT_TRUE(spi.WaitFor("RspSubMarketData " + exact + " 0 '' more"));
    ASSERT_TRUE(spi.WaitFor("RspSubMarketData " + cut + " 0 '' last"));
    ASSERT_TRUE(
        spi.WaitUntil([&] { return spi.DepthCountLocked(exact) >= 1 && spi.DepthCountLocked(cut) >= 1; }));
    const CKestoQrvcDepthMarketDataField whole = spi.Depth(exact);
    EXPECT_EQ(BytesOf(whole.InstrumentID), exact);
    EXPECT_EQ(BytesOf(whole.ExchangeInstrumentID), exact);
    EXPECT_EQ(BytesOf(whole.ExchangeID), "KESTO" + std::string(4, '\0'));
    EXPECT_EQ(BytesOf(spi.Depth(cut).InstrumentID), cut);
    EXPECT_EQ(BytesOf(spi.Depth(cut).ExchangeInstrumentID), cut);

    // Rebuilt from deltas alike.
    const int beforeExact = spi.DepthCount(exact);
    const int beforeCut = spi.DepthCount(cut);
    front->PushUpdates(4);
    ASSERT_TRUE(spi.WaitUntil([&] {
        return spi.DepthCountLocked(exact) >= beforeExact + 2 && spi.DepthCountLocked(cut) >= beforeCut + 2;
    }));
    EXPECT_EQ(BytesOf(spi.Depth(cut).InstrumentID), cut);
    EXPECT_EQ(BytesOf(spi.Depth(cut).ExchangeInstrumentID), cut);
    EXPECT_TRUE(Same(spi.Depth(exact), FrontState(exact)));
}

kesto_testfront::TTestFrontOptions DayFront(const std::string& tradingDay) {
    kesto_testfront::TTestFrontOptions options;
    options.tradingDay = tradingDay;
    return options;
}

// The front's trading day as it puts it in the login reply's nine bytes.
class TradingDayEndToEndTest : public EndToEndTest, public ::testing::WithParamInterface<std::string> {
protected:
    TradingDayEndToEndTest() : EndToEndTest(DayFront(GetParam())) {}
};

// Whatever the day holds, the application gets it as the front sent it; the resume file and GetTradingDay
// take it only as eight digits, and otherwise keep what a new installation holds.
TEST_P(TradingDayEndToEndTest, TheApplicationGetsTheDayAsSent) {
    const std::string day = GetParam();
    const bool valid = day.size() == 8 && day.find_first_not_of("0123456789") == std::string::npos;
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 1 last"));
    EXPECT_EQ(BytesOf(spi.Login().TradingDay), (day + std::string(9, '\0')).substr(0, 9));
    const std::string kept = valid ? day : "";
    EXPECT_STREQ(api->GetTradingDay(), kept.c_str());
    // The library's writer saves the day on its own thread; a refused day asks for no save.
    EXPECT_TRUE(dravo_vbn::test::AwaitSavesAskedSoFar());
    std::ifstream resume(scratch.FlowPath() + "MduserApiresume.con", std::ios::binary);
    const std::string content(std::istreambuf_iterator<char>(resume), (std::istreambuf_iterator<char>()));
    EXPECT_EQ(content, "1," + kept + (valid ? ",1\n" : ",0\n"));
}

INSTANTIATE_TEST_SUITE_P(Days, TradingDayEndToEndTest,
                         ::testing::Values("2026,1\n5", "2026010", "202601051", "20260105"));

// A second Init, before the connection is up or after it, changes nothing: one connection, records keep
// arriving, and Release ends it cleanly.
TEST_F(EndToEndTest, InitAgainHasNoEffect) {
    api->RegisterSpi(&spi);
    std::string location = front->GetLocation();
    api->RegisterFront(&location[0]);
    api->Init();
    api->Init();
    ASSERT_TRUE(spi.WaitFor("FrontConnected"));
    ASSERT_EQ(Login(1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 1 last"));
    api->Init();
    char first[] = "kt2501";
    char* instruments[] = {first};
    ASSERT_EQ(api->SubscribeMarketData(instruments, 1), 0);
    ASSERT_TRUE(spi.WaitFor("RspSubMarketData kt2501 0 '' last"));
    ASSERT_TRUE(spi.WaitUntil([&] { return spi.DepthCountLocked("kt2501") >= 1; }));
    const int before = spi.DepthCount("kt2501");
    front->PushUpdates(8);
    ASSERT_TRUE(spi.WaitUntil([&] { return spi.DepthCountLocked("kt2501") >= before + 2; }));
    EXPECT_TRUE(Same(spi.Depth("kt2501"), FrontState("kt2501")));
    EXPECT_EQ(spi.Count("FrontConnected"), 1);
    EXPECT_EQ(front->GetCounters().connectionsAccepted, 1);
    api->Release();
    api = nullptr;
}

// A burst of single-instrument subscriptions larger than the request queue: each call queues its whole
// request or nothing, so the front receives exactly the requests that returned 0, each complete.
TEST_F(EndToEndTest, BurstOfSubscriptionsReachesTheFrontWholeOrNotAtAll) {
    ASSERT_TRUE(Connect());
    ASSERT_EQ(Login(1), 0);
    ASSERT_TRUE(spi.WaitFor("RspUserLogin 0 '' 1 last"));
    char first[] = "kt2501";
    char* instruments[] = {first};
    const int kCalls = 10000;
    int queued = 0;
    int refused = 0;
    for (int i = 0; i < kCalls; i++) {
        const int result = api->SubscribeMarketData(instruments, 1);
        queued += result == 0;
        refused += result == -1;
    }
    EXPECT_EQ(queued + refused, kCalls) << "every call returns 0 or -1";
    RecordProperty("refused", refused);
    // The front counts a request, then its instruments: wait for both.
    ASSERT_TRUE(front->WaitForCounters(
        [&](const kesto_testfront::TTestFrontCounters& c) {
            return c.subscribeRequests >= queued && c.instrumentsSubscribed >= queued;
        },
        60000));
    const kesto_testfront::TTestFrontCounters counters = front->GetCounters();
    EXPECT_EQ(counters.subscribeRequests, queued);
    EXPECT_EQ(counters.instrumentsSubscribed, queued);
}

// The exported interface keeps the user API's limit on a name server's user information: one character over
// the documented 32738 is refused once, with the limit; at the limit the name server is asked with the whole
// request.
TEST_F(EndToEndTest, NameServerUserInformationUpToItsLimit) {
    dravo_vbn::test::CLoopbackPort nameServer(true);
    std::string address = nameServer.Location();
    std::string tooLong(32739, 'u');
    std::string longest(32738, 'u');
    testing::internal::CaptureStdout();
    api->RegisterNameServer(&address[0], &tooLong[0]);
    const std::string refused = dravo_vbn::test::CapturedStdout();
    testing::internal::CaptureStdout();
    api->RegisterNameServer(&address[0], &longest[0]);
    const std::string accepted = dravo_vbn::test::CapturedStdout();
    const std::string refusal = "longer than the 32738";
    EXPECT_NE(refused.find(refusal), std::string::npos) << refused;
    EXPECT_EQ(refused.find(refusal), refused.rfind(refusal)) << "said once";
    EXPECT_EQ(accepted, "");

    api->Init();
    const int connection = nameServer.Accept(kWaitMs);
    ASSERT_GE(connection, 0);
    const std::string request = dravo_vbn::test::ReadExactly(connection, 32768, kWaitMs);
    EXPECT_EQ(request.size(), 32768u);
    EXPECT_EQ(request.substr(22, longest.size()), longest);
    close(connection);
}

TEST(MdApiLifeCycleTest, JoinBeforeInitReturnsAtOnce) {
    dravo_vbn::InitLibrary();
    CScratchDir scratch;
    std::string flowPath = scratch.FlowPath();
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->Join(), 1);
    api->Release();
}

TEST(MdApiLifeCycleDeathTest, AnExceptionLeavingACallbackEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dravo_vbn::InitLibrary();
    class CThrowingSpi : public CKestoQrvcMdSpi {
    public:
        void OnFrontConnected() override { throw std::runtime_error("thrown by the application"); }
    };
    EXPECT_EXIT(
        {
            kesto_testfront::CTestFront front;
            front.Start(0);
            CScratchDir scratch;
            std::string flowPath = scratch.FlowPath();
            CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
            CThrowingSpi spi;
            api->RegisterSpi(&spi);
            std::string location = front.GetLocation();
            api->RegisterFront(&location[0]);
            api->Init();
            sleep(10);
            _exit(0);
        },
        testing::KilledBySignal(SIGABRT), "thrown by the application");
}

}  // namespace
