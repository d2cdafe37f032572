/*
 * Tests the front over real loopback connections, from login and subscription to updates,
 * misbehaviour and stopping. Most tests pair a front from the fixture with a framework client,
 * wait for packages or for the front's counters, and then compare the records rebuilt from the
 * received data with those the front holds. The tests on raw sockets check the bytes of the link
 * layer and a peer that does not read. Because front and client work concurrently with the test, a
 * check that something did not happen comes after a wait for an event that shows the front got
 * that far, or after a timed wait.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "event/EventIds.h"
#include "init/LibraryInit.h"
#include "qrvfield/QrvMessages.h"
#include "support/DepthBytes.h"
#include "support/LoopbackPeer.h"
#include "testfront/FrontTestClient.h"
#include "testfront/TestFront.h"
#include "testfront/TestFrontLogin.h"

namespace kesto_testfront {
namespace {

using test::AppendRecord;
using test::CFrontTestClient;
using test::TReceived;
using test_support::SameBytes;

// googletest runs SetUp once before the first test and owns the environment object registered
// below, so nothing here deletes it.
class CFrontEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dravo_vbn::InitLibrary();
        // As a client process does once it has made its user API.
        dravo_vbn::SetSendCacheNodes(10);
    }
};

::testing::Environment* const g_pFrontEnvironment =
    ::testing::AddGlobalTestEnvironment(new CFrontEnvironment);

const char* const kTradingDay = "20240105";
// Not set in Options(), so this is the topic the front uses by default. The tests expect it in the
// low 16 bits of a market-data package's request ID and as the TopicID of the topic answer.
const uint16_t kTopic = 100;

// Keeps the order of arrival, which lets tests compare by index.
std::vector<TReceived> OfTid(const std::vector<TReceived>& all, uint32_t tid) {
    std::vector<TReceived> selected;
    for (const TReceived& package : all) {
        if (package.tid == tid) {
            selected.push_back(package);
        }
    }
    return selected;
}

// Counts packages, not records, and a package may hold several records. When the wait times out
// the result is shorter than count, so callers check its size before they index into it.
std::vector<TReceived> WaitForTid(CFrontTestClient* client, uint32_t tid, size_t count) {
    return OfTid(
        client->WaitUntil([&](const std::vector<TReceived>& all) { return OfTid(all, tid).size() >= count; }),
        tid);
}

// Adds up the records over the packages, so the result does not depend on how the front grouped
// them.
size_t RecordCount(const std::vector<TReceived>& packages) {
    size_t count = 0;
    for (const TReceived& package : packages) {
        count += package.Fields<CQRVMavoDepthMarketDataField>(CQRVMavoDepthMarketDataFieldDescribe).size();
    }
    return count;
}

// The client's side of the delta rule: every byte of the stored record plus the delta's, modulo 256, and the
// InstrumentID taken as the delta carries it.
void ApplyDelta(CQRVMavoDepthMarketDataField* stored, const CQRVMavoDepthMarketDataField& delta) {
    unsigned char storedBytes[sizeof *stored];
    unsigned char deltaBytes[sizeof delta];
    memcpy(storedBytes, stored, sizeof storedBytes);
    memcpy(deltaBytes, &delta, sizeof deltaBytes);
    for (size_t i = 0; i < sizeof storedBytes; i++) {
        // Each byte wraps on its own and no carry reaches the next one: 0xFE stored plus 0x03 in
        // the delta gives 0x01. That is why the sum is made on unsigned bytes and not on the
        // record's fields.
        storedBytes[i] = static_cast<unsigned char>(storedBytes[i] + deltaBytes[i]);
    }
    memcpy(stored, storedBytes, sizeof storedBytes);
    // The delta carries the ID as plain text, so the sum made above is wrong for these bytes: 'k'
    // plus 'k' would give 0xD6.
    memcpy(stored->InstrumentID, delta.InstrumentID, sizeof stored->InstrumentID);
}

// What a client holds after the market data it received: full records replace, deltas add.
std::map<std::string, CQRVMavoDepthMarketDataField> Rebuild(const std::vector<TReceived>& packages) {
    // Packages have to be passed in order of arrival, since a delta builds on the state left by
    // the records before it.
    std::map<std::string, CQRVMavoDepthMarketDataField> store;
    for (const TReceived& package : packages) {
        if (package.tid != TID_RtnDepthMarketData && package.tid != TID_RtnDepthMarketDataDelta) {
            continue;
        }
        for (const CQRVMavoDepthMarketDataField& record :
             package.Fields<CQRVMavoDepthMarketDataField>(CQRVMavoDepthMarketDataFieldDescribe)) {
            if (package.tid == TID_RtnDepthMarketData) {
                store[record.InstrumentID] = record;
            } else {
                // For an instrument without a full record so far, the map makes a new default
                // record and the delta is added to that. The result equals the front's record only
                // if the list starts early enough to hold the full one.
                ApplyDelta(&store[record.InstrumentID], record);
            }
        }
    }
    return store;
}

// Holds the front as a member, so it outlives a client declared in the test body: the client is
// destroyed first. StartFront comes before any other use of front.
class TestFrontTest : public ::testing::Test {
protected:
    static TTestFrontOptions Options() {
        TTestFrontOptions options;
        options.instruments = {"kt2501", "kt2502"};
        options.tradingDay = kTradingDay;
        options.dataCenterId = 3;
        return options;
    }

    // Returns void because ASSERT macros need that. A second call in one test destroys the earlier
    // front before the new one starts, so its clients should be gone by then.
    void StartFront(const TTestFrontOptions& options = Options()) {
        front.reset(new CTestFront(options));
        ASSERT_GT(front->Start(0), 0);
    }

    // A client logged in and subscribed to instruments, with their first records received.
    void Subscribed(CFrontTestClient* client, const std::vector<std::string>& instruments) {
        // The steps depend on each other: the front refuses a subscription from a connection that
        // is not logged in, so the login's answer is awaited before subscribing.
        ASSERT_TRUE(client->Connect(front->GetLocation()));
        client->Login(1, "user");
        ASSERT_EQ(WaitForTid(client, TID_RspUserLogin, 1).size(), 1u);
        client->Subscribe(instruments);
        const std::vector<TReceived> snapshots =
            WaitForTid(client, TID_RtnDepthMarketData, instruments.size());
        // The wait above counted packages; this makes sure that they hold one record per
        // instrument and no more.
        ASSERT_EQ(RecordCount(snapshots), instruments.size());
    }

    // An unknown ID fails the test but does not end it; the caller then gets a default record.
    CQRVMavoDepthMarketDataField FrontRecord(const std::string& id) {
        CQRVMavoDepthMarketDataField record;
        EXPECT_TRUE(front->GetInstrumentRecord(id, &record)) << id;
        return record;
    }

    std::unique_ptr<CTestFront> front;
};

TEST_F(TestFrontTest, LoginIsAnsweredOutsideTheSubscribedSeriesAndKeptWithoutItsSecrets) {
    StartFront();
    CFrontTestClient client;
    ASSERT_TRUE(client.Connect(front->GetLocation()));
    client.Login(7, "user");

    const std::vector<TReceived> replies = WaitForTid(&client, TID_RspUserLogin, 1);
    ASSERT_EQ(replies.size(), 1u);
    // The client subscribes to series 1, so the answer reaches it as a response and does not raise
    // its dialog count.
    EXPECT_EQ(replies[0].series, 0);
    EXPECT_EQ(replies[0].chain, dravo_vbn::CHAIN_LAST);
    EXPECT_EQ(replies[0].requestId, 7u);
    const auto logins = replies[0].Fields<CQRVMavoRspUserLoginField>(CQRVMavoRspUserLoginFieldDescribe);
    const auto infos = replies[0].Fields<CQRVMavoRspInfoField>(CQRVMavoRspInfoFieldDescribe);
    ASSERT_EQ(logins.size(), 1u);
    ASSERT_EQ(infos.size(), 1u);
    // A successful login carries the info record too, with ErrorID 0.
    EXPECT_EQ(infos[0].ErrorID, 0);
    EXPECT_STREQ(logins[0].TradingDay, kTradingDay);
    EXPECT_STREQ(logins[0].UserID, "user");
    EXPECT_STREQ(logins[0].BrokerID, "9999");
    EXPECT_EQ(logins[0].DataCenterID, 3);

    TTestFrontLogin login;
    ASSERT_TRUE(front->GetLastLogin(&login));
    EXPECT_STREQ(login.login.UserID, "user");
    EXPECT_STREQ(login.login.ProtocolInfo, "QRVC 10");
    // The client did send a password; the front blanks it in the copy it keeps and leaves the
    // other fields as sent.
    EXPECT_STREQ(login.login.Password, "");
    ASSERT_EQ(login.disseminations.size(), 1u);
    EXPECT_EQ(login.disseminations[0].SequenceSeries, 1);
    EXPECT_TRUE(login.hasKoltSymbol);
    EXPECT_EQ(login.koltSymbol, "kolt");
    EXPECT_EQ(login.requestId, 7u);
    EXPECT_EQ(front->GetCounters().loginsAccepted, 1);
}

TEST_F(TestFrontTest, RefusedLoginCarriesBothRecordsAndLeavesTheConnectionLoggedOut) {
    StartFront();
    // Set before the client logs in, as the error has to be in place when the request is handled.
    front->SetLoginError(5, "no such user");
    CFrontTestClient client;
    ASSERT_TRUE(client.Connect(front->GetLocation()));
    client.Login(2, "user");
    const std::vector<TReceived> replies = WaitForTid(&client, TID_RspUserLogin, 1);
    ASSERT_EQ(replies.size(), 1u);
    // The login record is present in a refusal as well; the info record alone tells that it
    // failed.
    ASSERT_EQ(replies[0].Fields<CQRVMavoRspUserLoginField>(CQRVMavoRspUserLoginFieldDescribe).size(), 1u);
    const auto infos = replies[0].Fields<CQRVMavoRspInfoField>(CQRVMavoRspInfoFieldDescribe);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].ErrorID, 5);
    EXPECT_STREQ(infos[0].ErrorMsg, "no such user");

    client.Subscribe({"kt2501"});
    const std::vector<TReceived> answers = WaitForTid(&client, TID_RspSubMarketData, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Fields<CQRVMavoRspInfoField>(CQRVMavoRspInfoFieldDescribe)[0].ErrorID,
              kErrorNotLoggedIn);
    EXPECT_EQ(front->GetCounters().loginsRejected, 1);
    // Checked after the refusal has arrived, as an empty list would prove nothing while the
    // request was still on its way.
    EXPECT_TRUE(OfTid(client.Packages(), TID_RtnDepthMarketData).empty());
}

TEST_F(TestFrontTest, SubscriptionIsAnsweredPerInstrumentInSequenceAndTheFirstRecordFollows) {
    StartFront();
    CFrontTestClient client;
    ASSERT_TRUE(client.Connect(front->GetLocation()));
    client.Login(1, "user");
    // 89 instruments: two packages that continue the request, then the last one.
    std::vector<std::string> instruments;
    // The front knows kt2501 and kt2502 only. These 88 unknown names fill the first package, so
    // kt2502 travels alone in the second and is found only if the front goes on with the request
    // across packages.
    for (int i = 0; i < 88; i++) {
        instruments.push_back("none" + std::to_string(i));
    }
    instruments.push_back("kt2502");
    client.Subscribe(instruments);

    // Waiting for the record is enough to have the 89 answers as well, since it is expected after
    // them.
    const std::vector<TReceived> snapshots = WaitForTid(&client, TID_RtnDepthMarketData, 1);
    ASSERT_EQ(snapshots.size(), 1u);
    const std::vector<TReceived> all = client.Packages();
    const std::vector<TReceived> answers = OfTid(all, TID_RspSubMarketData);
    ASSERT_EQ(answers.size(), 89u);
    for (size_t i = 0; i < answers.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].series, CFrontTestClient::kDialogSeries);
        // The dialog series counts from 1: the first answer has number 1 and the last, at index
        // 88, number 89.
        EXPECT_EQ(answers[i].sequenceNo, i + 1);
        // The answers form one chain of their own: the end of a request package does not end it,
        // only the last instrument does.
        EXPECT_EQ(answers[i].chain,
                  i + 1 == answers.size() ? dravo_vbn::CHAIN_LAST : dravo_vbn::CHAIN_CONTINUE);
        const auto ids =
            answers[i].Fields<CQRVMavoSpecificInstrumentField>(CQRVMavoSpecificInstrumentFieldDescribe);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids[0].InstrumentID, instruments[i]);
        EXPECT_EQ(answers[i].Fields<CQRVMavoRspInfoField>(CQRVMavoRspInfoFieldDescribe)[0].ErrorID,
                  i + 1 == answers.size() ? 0 : kErrorUnknownInstrument);
    }
    // The record comes after the last answer, on the market-data topic.
    EXPECT_EQ(all.back().tid, TID_RtnDepthMarketData);
    EXPECT_EQ(snapshots[0].series, 0);
    // Only the low 16 bits are compared here; the upper half of the request ID is left open.
    EXPECT_EQ(snapshots[0].requestId & 0xFFFFu, kTopic);
    const auto records =
        snapshots[0].Fields<CQRVMavoDepthMarketDataField>(CQRVMavoDepthMarketDataFieldDescribe);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(SameBytes(records[0], FrontRecord("kt2502")));
    EXPECT_STREQ(records[0].TradingDay, kTradingDay);

    const TTestFrontCounters counters = front->GetCounters();
    EXPECT_EQ(counters.subscribeRequests, 1);
    // Counts the instruments named in the request, the 88 refused ones included, while the request
    // itself counts once although it came in three packages.
    EXPECT_EQ(counters.instrumentsSubscribed, 89);
    EXPECT_EQ(counters.fullRecordsSent, 1);
}

TEST_F(TestFrontTest, DeltasAddedToTheLastRecordGiveTheFrontsRecords) {
    StartFront();
    CFrontTestClient client;
    Subscribed(&client, {"kt2501", "kt2502"});

    // The updates are spread over both instruments; the comparison with the front's records below
    // does not depend on how.
    front->PushUpdates(10);
    ASSERT_EQ(RecordCount(WaitForTid(&client, TID_RtnDepthMarketDataDelta, 10)), 10u);
    // Rebuilt from the first package on, as the deltas need the full records that Subscribed
    // waited for.
    std::map<std::string, CQRVMavoDepthMarketDataField> store = Rebuild(client.Packages());
    EXPECT_TRUE(SameBytes(store["kt2501"], FrontRecord("kt2501")));
    EXPECT_TRUE(SameBytes(store["kt2502"], FrontRecord("kt2502")));
    const auto firstDelta =
        OfTid(client.Packages(), TID_RtnDepthMarketDataDelta)[0].Fields<CQRVMavoDepthMarketDataField>(
            CQRVMavoDepthMarketDataFieldDescribe)[0];
    // What did not change travels as zero bytes.
    EXPECT_EQ(firstDelta.PreSettlementPrice, 0.0);
    EXPECT_EQ(firstDelta.TradingDay[0], '\0');

    // A pushed record reaches the client as the front stores it: the tiny price as 0, the bytes after a
    // text's end dropped.
    CQRVMavoDepthMarketDataField pushed = FrontRecord("kt2501");
    pushed.LastPrice = 5e-10;
    pushed.Volume = 77;
    strcpy(pushed.UpdateTime, "10:11:12");
    // Index 7 lies behind the end of the name, so this byte should be gone from the stored record
    // and from the client's.
    pushed.InstrumentName[7] = 'x';
    front->PushRecord(pushed);
    // Ten updates and the pushed record: a push is sent as a delta and counted as an update like
    // the others.
    ASSERT_EQ(RecordCount(WaitForTid(&client, TID_RtnDepthMarketDataDelta, 11)), 11u);
    store = Rebuild(client.Packages());
    const CQRVMavoDepthMarketDataField stored = FrontRecord("kt2501");
    EXPECT_TRUE(SameBytes(store["kt2501"], stored));
    EXPECT_EQ(stored.LastPrice, 0.0);
    EXPECT_EQ(stored.Volume, 77);
    EXPECT_STREQ(stored.UpdateTime, "10:11:12");
    EXPECT_EQ(stored.InstrumentName[7], '\0');

    // Every market-data package is numbered on its series, one after the other.
    uint32_t expected = 0;
    for (const TReceived& package : client.Packages()) {
        if (package.series == 0) {
            // The login's answer has series 0 too and is counted here, so it is expected as number
            // 1 and the first full record as number 2. Full records and deltas share the one
            // numbering.
            EXPECT_EQ(package.sequenceNo, ++expected);
        }
    }
    const TTestFrontCounters counters = front->GetCounters();
    EXPECT_EQ(counters.fullRecordsSent, 2);
    EXPECT_EQ(counters.deltaRecordsSent, 11);
    EXPECT_EQ(counters.updatesMade, 11);
}

TEST_F(TestFrontTest, RecordsOfOneKindShareAPackageUpToTheLimit) {
    TTestFrontOptions options = Options();
    options.instruments = {"kt2501"};
    options.recordsPerPackage = 3;
    StartFront(options);
    CFrontTestClient client;
    Subscribed(&client, {"kt2501"});

    front->PushUpdates(7);
    // Seven records at three a package need three packages, so waiting for the third is waiting
    // for the last.
    const std::vector<TReceived> deltas = WaitForTid(&client, TID_RtnDepthMarketDataDelta, 3);
    ASSERT_EQ(deltas.size(), 3u);
    std::vector<size_t> sizes;
    for (const TReceived& package : deltas) {
        sizes.push_back(RecordCount({package}));
        EXPECT_EQ(package.requestId, kTopic);
    }
    // The packages are filled in order and only the last may be short: 3 + 3 + 1 = 7.
    EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
    EXPECT_TRUE(SameBytes(Rebuild(client.Packages())["kt2501"], FrontRecord("kt2501")));
}

TEST_F(TestFrontTest, UnsubscribedInstrumentGetsNothingAndASubscriptionStartsWithAFullRecord) {
    TTestFrontOptions options = Options();
    options.instruments = {"kt2501"};
    StartFront(options);
    CFrontTestClient client;
    Subscribed(&client, {"kt2501"});

    client.Unsubscribe({"kt2501"});
    // The answer shows that the front has handled the request. Updates pushed earlier could still
    // go out as deltas and spoil the check below.
    const std::vector<TReceived> answers = WaitForTid(&client, TID_RspUnSubMarketData, 1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].chain, dravo_vbn::CHAIN_LAST);
    front->PushUpdates(4);
    // Without this wait the delta counter could be 0 merely because no update had been made yet.
    ASSERT_TRUE(front->WaitForCounters([](const TTestFrontCounters& c) { return c.updatesMade == 4; }, 5000));
    EXPECT_EQ(front->GetCounters().deltaRecordsSent, 0);

    client.Subscribe({"kt2501"});
    // The first of the two is the record from Subscribed, so the new one is at index 1.
    const std::vector<TReceived> snapshots = WaitForTid(&client, TID_RtnDepthMarketData, 2);
    ASSERT_EQ(snapshots.size(), 2u);
    const auto records =
        snapshots[1].Fields<CQRVMavoDepthMarketDataField>(CQRVMavoDepthMarketDataFieldDescribe);
    ASSERT_EQ(records.size(), 1u);
    // The full record includes the four updates made while the client was not subscribed; a delta
    // could not have brought them.
    EXPECT_TRUE(SameBytes(records[0], FrontRecord("kt2501")));
    EXPECT_EQ(front->GetCounters().instrumentsUnsubscribed, 1);
}

TEST_F(TestFrontTest, MarketTopicLogoutAndOtherRequestsAreAnswered) {
    StartFront();
    CFrontTestClient client;
    Subscribed(&client, {"kt2501"});

    client.Send(TID_ReqGetMarketTopic, dravo_vbn::CHAIN_LAST, 11, [](dravo_vbn::CQRVCPackage* package) {
        CQRVMavoReqMarketTopicField request;
        strcpy(request.ExchangeID, "KESTO");
        AppendRecord(package, CQRVMavoReqMarketTopicFieldDescribe, request);
    });
    const std::vector<TReceived> topics = WaitForTid(&client, TID_RspGetMarketTopic, 1);
    ASSERT_EQ(topics.size(), 1u);
    EXPECT_EQ(topics[0].requestId, 11u);
    const auto topic = topics[0].Fields<CQRVMavoRspMarketTopicField>(CQRVMavoRspMarketTopicFieldDescribe);
    ASSERT_EQ(topic.size(), 1u);
    EXPECT_EQ(topic[0].TopicID, kTopic);
    EXPECT_STREQ(topic[0].ExchangeID, "KESTO");

    // Sent without fields: the front is expected to refuse by transaction ID, with an error
    // package that repeats the request ID.
    client.Send(TID_ReqQryInstrument, dravo_vbn::CHAIN_LAST, 12, [](dravo_vbn::CQRVCPackage*) {});
    const std::vector<TReceived> errors = WaitForTid(&client, TID_RspError, 1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].requestId, 12u);
    EXPECT_EQ(errors[0].Fields<CQRVMavoRspInfoField>(CQRVMavoRspInfoFieldDescribe)[0].ErrorID,
              kErrorUnsupportedRequest);

    client.Send(TID_ReqUserLogout, dravo_vbn::CHAIN_LAST, 13, [](dravo_vbn::CQRVCPackage* package) {
        CQRVMavoReqUserLogoutField logout;
        strcpy(logout.UserID, "user");
        AppendRecord(package, CQRVMavoReqUserLogoutFieldDescribe, logout);
    });
    const std::vector<TReceived> logouts = WaitForTid(&client, TID_RspUserLogout, 1);
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_STREQ(logouts[0].Fields<CQRVMavoRspUserLogoutField>(CQRVMavoRspUserLogoutFieldDescribe)[0].UserID,
                 "user");
    // Logged out, the connection gets no more market data.
    front->PushUpdates(2);
    // The updates have to be made before the counter says anything. No update came before the
    // logout, so the expected number of deltas is 0 for the whole test.
    ASSERT_TRUE(front->WaitForCounters([](const TTestFrontCounters& c) { return c.updatesMade == 2; }, 5000));
    const TTestFrontCounters counters = front->GetCounters();
    EXPECT_EQ(counters.deltaRecordsSent, 0);
    EXPECT_EQ(counters.logouts, 1);
    EXPECT_EQ(counters.marketTopicRequests, 1);
    EXPECT_EQ(counters.otherRequests, 1);
}

// Each misbehaviour as a client built from the framework's own pieces sees it: the reason its session ends.
TEST_F(TestFrontTest, EachMisbehaviourEndsTheClientsSessionWithItsReason) {
    // Each trigger is a member function that returns the number of connections it acted on, here
    // 1. The reason tells which layer noticed: the link layer for garbage, QRVC for a short
    // package or a gap, the channel for a closed connection.
    struct TCase {
        const char* name;
        int (CTestFront::*trigger)();
        int reason;
    };
    const TCase cases[] = {
        {"garbage", &CTestFront::SendGarbage, dravo_vbn::EVENT_XMP_PACKAGE_ERROR},
        {"truncated package", &CTestFront::SendTruncatedPackage, dravo_vbn::EVENT_QRVC_PACKAGE_ERROR},
        {"sequence gap", &CTestFront::InjectSequenceGap, dravo_vbn::EVENT_QRVC_PACKAGE_ERROR},
        {"disconnect", &CTestFront::DisconnectAll, dravo_vbn::EVENT_CHANNEL_READ_ERROR},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A session does not survive its case, so each one gets a new front and client, and the
        // counter of closed connections starts again from 0.
        StartFront();
        CFrontTestClient client;
        ASSERT_TRUE(client.Connect(front->GetLocation()));
        client.Login(1, "user");
        // An empty list still makes a complete request: a package without fields and the last one
        // with the Dissemination field.
        client.Subscribe({});
        // The empty subscription's answer is the dialog series' first package, taken in order.
        const std::vector<TReceived> answers = WaitForTid(&client, TID_RspSubMarketData, 1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].sequenceNo, 1u);

        // The member pointer is applied to the raw pointer because unique_ptr has no ->* operator.
        EXPECT_EQ((front.get()->*c.trigger)(), 1);
        EXPECT_EQ(client.WaitForLoss(), c.reason);
        EXPECT_TRUE(front->WaitForCounters(
            [](const TTestFrontCounters& n) { return n.connectionsClosed == 1; }, 5000));
    }
}

// Plain sockets for what the framework's client would hide: the link layer's own packages.
class RawLinkTest : public TestFrontTest {
protected:
    // Expects a started front, whose port it reads. The descriptor goes into fds, so the test need
    // not close it.
    int Connect() {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(front->GetPort()));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        fds.push_back(fd);
        return fd;
    }
    // Runs while the front still exists, as the fixture's members are destroyed later.
    void TearDown() override {
        for (int fd : fds) {
            close(fd);
        }
    }
    // What has arrived by now, without waiting for more.
    static std::string Drain(int fd) {
        std::string data;
        char buffer[4096];
        ssize_t n;
        // recv gives -1 when nothing is waiting and 0 when the peer has closed; both end the loop.
        while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            data.append(buffer, static_cast<size_t>(n));
        }
        return data;
    }

    // Descriptors still to be closed. A test that closes one itself has to take it out, or
    // TearDown would close the same number again.
    std::vector<int> fds;
};

// Link control asking for a keepalive at every chance (interval 0), and the keepalive itself.
const std::string kAskEveryTick("\x00\x06\x00\x00\x07\x04\x00\x00\x00\x00", 10);
// The length is passed because the literal contains zero bytes, at which a string made from the
// pointer alone would end.
const std::string kKeepalive("\x00\x02\x00\x00\x05\x00", 6);
// ReqGetMarketTopic without a record, framed: XMP Type 2 and 34 bytes, compression for QRVC, then the header.
const std::string kTopicRequest(
    "\x02\x00\x00\x22\x01\x00"
    "\x0A\x00\x20\x4C\x00\x00\x00\x01\x00\x00\x50\x82\x00\x00\x00\x01\x00\x00\x00\x09"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
    38);

TEST_F(RawLinkTest, KeepalivesFollowTheIntervalTheClientAsksForUntilTheFrontFallsSilent) {
    StartFront();
    const int fd = Connect();
    ASSERT_TRUE(dravo_vbn::test::WriteAll(fd, kAskEveryTick));
    EXPECT_EQ(dravo_vbn::test::ReadExactly(fd, 6, 3000), kKeepalive);

    EXPECT_EQ(front->GoSilent(), 1);
    // Takes out keepalives sent before the front fell silent, so that what is read at the end can
    // only have come later.
    Drain(fd);
    ASSERT_TRUE(dravo_vbn::test::WriteAll(fd, kTopicRequest));
    // Still read, never answered, and no keepalive either (they came every second).
    EXPECT_TRUE(
        front->WaitForCounters([](const TTestFrontCounters& c) { return c.packagesReceived == 1; }, 5000));
    // Waits 1.2 s, longer than the one second between keepalives, so one still being sent would
    // show up.
    EXPECT_EQ(dravo_vbn::test::ReadExactly(fd, 1, 1200), "");
}

TEST_F(RawLinkTest, HeartbeatTimeoutOfTheOptionsIsAskedOfEachConnection) {
    TTestFrontOptions options = Options();
    options.heartbeatTimeout = 10;
    StartFront(options);
    const int fd = Connect();
    // Link control with the interval (10 - 1) / 3 = 3 seconds.
    EXPECT_EQ(dravo_vbn::test::ReadExactly(fd, 10, 3000),
              std::string("\x00\x06\x00\x00\x07\x04\x00\x00\x00\x03", 10));
}

TEST_F(RawLinkTest, GarbageIsNoFrameAndTheTruncatedPackageIsShorterThanItsHeaderSays) {
    StartFront();
    const int fd = Connect();
    // connect succeeds once the system has queued the connection, possibly before the front has
    // taken it. Sending earlier could find no connection and return 0.
    ASSERT_TRUE(
        front->WaitForCounters([](const TTestFrontCounters& c) { return c.connectionsAccepted == 1; }, 5000));
    EXPECT_EQ(front->SendGarbage(), 1);
    EXPECT_EQ(front->SendTruncatedPackage(), 1);
    // Both calls wrote to the same connection, so the bytes come in the order of the calls: 16 of
    // garbage, then the package.
    const std::string garbage = dravo_vbn::test::ReadExactly(fd, 16, 3000);
    EXPECT_EQ(garbage, std::string(16, '\xFF'));
    // XMP: Type 2, no extension, its length; compression: QRVC, none; then a QRVC header of a full record.
    const std::string link = dravo_vbn::test::ReadExactly(fd, 6, 3000);
    ASSERT_EQ(link.size(), 6u);
    EXPECT_EQ(link.substr(0, 2), std::string("\x02\x00", 2));
    EXPECT_EQ(link.substr(4, 2), std::string("\x01\x00", 2));
    // Big-endian. The casts keep a byte of 0x80 or more from being widened as a negative number.
    const size_t xmpLength = (static_cast<unsigned char>(link[2]) << 8) | static_cast<unsigned char>(link[3]);
    // The XMP length includes the two compression bytes, which were read with the link header
    // above.
    const std::string qrvc = dravo_vbn::test::ReadExactly(fd, xmpLength - 2, 3000);
    ASSERT_EQ(qrvc.size(), xmpLength - 2);
    const size_t contentLength =
        (static_cast<unsigned char>(qrvc[4]) << 8) | static_cast<unsigned char>(qrvc[5]);
    // The header promises one whole field: 4 bytes of field header and the record's stream length.
    EXPECT_EQ(contentLength, 4u + CQRVMavoDepthMarketDataFieldDescribe.GetStreamLength());
    // The XMP frame is complete but ends inside the promised content: longer than the 32-byte QRVC
    // header, shorter than header plus content. The fault is thus visible to QRVC and not to the
    // link layer.
    EXPECT_LT(qrvc.size(), 32u + contentLength);
    EXPECT_GT(qrvc.size(), 32u);
}

// A client that stops reading holds the updates back, instead of the front queueing them without end.
TEST_F(RawLinkTest, UpdatesWaitForAClientThatStopsReadingAndGoOnWhenItIsGone) {
    TTestFrontOptions options = Options();
    options.instruments = {"kt2501"};
    StartFront(options);
    // Logged in and subscribed, by a client that never reads.
    const int fd = Connect();
    CQRVMavoReqUserLoginField login;
    strcpy(login.UserID, "user");
    CQRVMavoSpecificInstrumentField instrument;
    strcpy(instrument.InstrumentID, "kt2501");
    std::string requests;
    uint32_t sequenceNo = 0;
    // Builds one request by hand and adds it to requests: link header, 32-byte QRVC header, one
    // field. Content length, transaction ID and sequence number go in big-endian; the numbers run
    // on from call to call, 1 for the login and 2 for the subscription.
    auto frame = [&](uint32_t tid, const dravo_vbn::CFieldDescribe& describe, const void* record) {
        std::string qrvc(32, '\0');
        qrvc[0] = 10;
        qrvc[2] = 32;
        qrvc[3] = 'L';
        const uint16_t length = static_cast<uint16_t>(4 + describe.GetStreamLength());
        dravo_vbn::StoreU16BE(&qrvc[4], length);
        dravo_vbn::StoreU16BE(&qrvc[6], 1);
        dravo_vbn::StoreU32BE(&qrvc[8], tid);
        dravo_vbn::StoreU32BE(&qrvc[12], ++sequenceNo);
        std::string field(4 + describe.GetStreamLength(), '\0');
        dravo_vbn::StoreU16BE(&field[0], describe.GetFieldID());
        dravo_vbn::StoreU16BE(&field[2], static_cast<uint16_t>(describe.GetStreamLength()));
        describe.StructToStream(static_cast<const char*>(record), &field[4], false);
        std::string link("\x02\x00\x00\x00\x01\x00", 6);
        // Compression bytes, QRVC header and field. Without a field this would be 2 + 32 = 34, the
        // length in kTopicRequest.
        dravo_vbn::StoreU16BE(&link[2], static_cast<uint16_t>(2 + qrvc.size() + field.size()));
        requests += link + qrvc + field;
    };
    frame(TID_ReqUserLogin, CQRVMavoReqUserLoginFieldDescribe, &login);
    frame(TID_ReqSubMarketData, CQRVMavoSpecificInstrumentFieldDescribe, &instrument);
    ASSERT_TRUE(dravo_vbn::test::WriteAll(fd, requests));
    // Watched through the front's counter, since reading the socket would defeat the test.
    ASSERT_TRUE(
        front->WaitForCounters([](const TTestFrontCounters& c) { return c.fullRecordsSent == 1; }, 5000));

    const int64_t pushed = 200000;
    front->PushUpdates(pushed);
    // Here the timeout is the expected result: within a second the updates must not all be made.
    EXPECT_FALSE(
        front->WaitForCounters([&](const TTestFrontCounters& c) { return c.updatesMade == pushed; }, 1000));
    // The connection's queue stays within its window while the socket buffers are full.
    const TTestFrontCounters held = front->GetCounters();
    EXPECT_LT(held.updatesMade, pushed);

    close(fd);
    // Already closed above, so TearDown must not close it again; by then the number could belong
    // to another descriptor.
    fds.clear();
    // However slowly a loaded machine makes them, the updates go on: only a stop of 20 s is a hang.
    int64_t made = -1;
    // Starting from -1, the first wait succeeds at once. Each later pass needs at least one more
    // update and gets 20 s of its own. If the updates stop, the loop ends with made below pushed
    // and the comparison below fails.
    while (made < pushed &&
           front->WaitForCounters([&](const TTestFrontCounters& c) { return c.updatesMade > made; }, 20000)) {
        made = front->GetCounters().updatesMade;
    }
    EXPECT_EQ(pushed, made);
}

TEST_F(TestFrontTest, UpdateRateMakesUpdatesUpToItsLimit) {
    TTestFrontOptions options = Options();
    options.instruments = {"kt2501"};
    options.updatesPerSecond = 500;
    options.updateLimit = 10;
    StartFront(options);
    ASSERT_TRUE(
        front->WaitForCounters([](const TTestFrontCounters& c) { return c.updatesMade == 10; }, 5000));
    // At 500 a second, 200 ms would bring about 100 more updates, so none at all means that the
    // limit holds.
    EXPECT_FALSE(front->WaitForCounters([](const TTestFrontCounters& c) { return c.updatesMade > 10; }, 200));

    CFrontTestClient client;
    Subscribed(&client, {"kt2501"});
    // The limit counts from this call and not from the start: 10 made before plus 5 gives 15.
    front->SetUpdateRate(1000, 5);
    ASSERT_TRUE(
        front->WaitForCounters([](const TTestFrontCounters& c) { return c.updatesMade == 15; }, 5000));
    // The first record and the five deltas made since.
    const std::vector<TReceived> packages = client.WaitUntil([](const std::vector<TReceived>& all) {
        // Counts records, because several updates may share a package. The ten made before the
        // client came are in its full record, not in deltas.
        return RecordCount(OfTid(all, TID_RtnDepthMarketDataDelta)) == 5;
    });
    EXPECT_EQ(RecordCount(OfTid(packages, TID_RtnDepthMarketDataDelta)), 5u);
    EXPECT_EQ(RecordCount(OfTid(packages, TID_RtnDepthMarketData)), 1u);
    EXPECT_TRUE(SameBytes(Rebuild(packages)["kt2501"], FrontRecord("kt2501")));
}

TEST_F(TestFrontTest, StopClosesConnectionsAndEndsOnce) {
    TTestFrontOptions options = Options();
    // Keeps updates coming, so that Stop is called on a front that is busy sending.
    options.updatesPerSecond = 1000;
    StartFront(options);
    CFrontTestClient client;
    Subscribed(&client, {"kt2501", "kt2502"});

    front->Stop();
    EXPECT_EQ(client.WaitForLoss(), dravo_vbn::EVENT_CHANNEL_READ_ERROR);
    const TTestFrontCounters counters = front->GetCounters();
    // Read without waiting for the counters, so the connections have to be closed and counted by
    // the time Stop returns.
    EXPECT_EQ(counters.connectionsClosed, counters.connectionsAccepted);
    front->Stop();
    // A stopped front stays stopped: a second Stop changes nothing, Start returns -1 and there is
    // no connection left to act on, while its records can still be read.
    EXPECT_EQ(front->Start(0), -1);
    EXPECT_EQ(front->DisconnectAll(), 0);
    CQRVMavoDepthMarketDataField record;
    EXPECT_TRUE(front->GetInstrumentRecord("kt2501", &record));

    // A front never started ends cleanly too.
    CTestFront unused(Options());
}

}  // namespace
}  // namespace kesto_testfront
