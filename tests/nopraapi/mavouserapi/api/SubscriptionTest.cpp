// Topic subscriptions (counter flows, resume types, the subscriber map shared with the reactor thread)
// and instrument subscriptions as the packages they put on the dialog flow; the send paths with their
// flow control and the named "YQFLOW" budget.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "event/SelectReactor.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "qrvprotocol/WireBytes.h"
#include "support/CapturedStdout.h"
#include "support/HeapBytesCounter.h"

namespace {

using dravo_vbn::test::CHeapBytesCounter;
using dravo_vbn::test::GetU16;
using dravo_vbn::test::GetU32;
using mavo_test::CScratchDir;

// One package as it sits on a request flow, read back byte by byte.
struct TSent {
    uint32_t tid = 0;
    char chain = 0;
    uint32_t requestId = 0;
    std::vector<std::pair<uint16_t, std::string>> fields;

    std::vector<std::string> Texts(uint16_t fieldId) const {
        std::vector<std::string> texts;
        for (const auto& field : fields) {
            if (field.first == fieldId) {
                texts.push_back(std::string(field.second.c_str()));
            }
        }
        return texts;
    }
    // (SequenceSeries, SequenceNo) of each Dissemination field.
    std::vector<std::pair<int, int>> Disseminations() const {
        std::vector<std::pair<int, int>> entries;
        for (const auto& field : fields) {
            if (field.first == CQRVMavoDisseminationFieldDescribe.GetFieldID()) {
                entries.push_back(
                    {static_cast<int>(GetU32(field.second, 0)), static_cast<int>(GetU32(field.second, 4))});
            }
        }
        return entries;
    }
};

TSent Parse(const std::string& bytes) {
    TSent sent;
    EXPECT_GE(bytes.size(), 32u);
    EXPECT_EQ(bytes.size() - 32, GetU16(bytes, 4)) << "content length";
    sent.chain = bytes[3];
    sent.tid = GetU32(bytes, 8);
    sent.requestId = GetU32(bytes, 16);
    for (size_t at = 32; at + 4 <= bytes.size();) {
        const uint16_t id = GetU16(bytes, at);
        const uint16_t length = GetU16(bytes, at + 2);
        sent.fields.push_back({id, bytes.substr(at + 4, length)});
        at += 4 + length;
    }
    return sent;
}

class CRequestProbe : public CQrvcUserApiImpl {
public:
    explicit CRequestProbe(const std::string& flowPath)
        : CQrvcUserApiImpl(flowPath.c_str(), "MduserApi", new dravo_vbn::CSelectReactor(false), false) {}

    int DispatchPackage(dravo_vbn::CQRVCPackage* /*package*/, WORD /*topicID*/) override { return 0; }

    // The request flows a connected session would have.
    void MakeRequestFlows(int dialogMaxHeld = 10000) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        m_pDialogFlow.reset(new CQrvcUserDialogFlow(true, dialogMaxHeld, 16384, 10));
        m_pQueryFlow.reset(new CQrvcUserDialogFlow(true, 10000, 16384, 100));
        m_nTaken[0] = 0;
        m_nTaken[1] = 0;
    }
    // Every package queued on the flow since the last call, oldest first.
    std::vector<TSent> Take(bool dialog = true) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        CQrvcUserDialogFlow* flow = dialog ? m_pDialogFlow.get() : m_pQueryFlow.get();
        std::vector<TSent> sent;
        std::vector<char> buffer(16384);
        for (; flow != nullptr && m_nTaken[dialog] < flow->GetCount(); m_nTaken[dialog]++) {
            const int length = flow->Get(m_nTaken[dialog], buffer.data(), static_cast<int>(buffer.size()));
            sent.push_back(Parse(std::string(buffer.data(), length)));
        }
        return sent;
    }
    // A request package prepared as a request method does, then sent by one of the three paths.
    int Send(const char* path) {
        dravo_vbn::CLockGuard guard(m_ApiLock);
        m_RequestPackage.PreparePackage(TID_ReqOrderInsert, dravo_vbn::CHAIN_LAST);
        const std::string which = path;
        return which == "dialog"  ? SendToDiaglogFlow()
               : which == "query" ? SendToQueryFlow()
                                  : SendToNamedFlow(path);
    }
    CUserFlow* CounterFlow(int topic) {
        switch (topic) {
            case 2:
                return m_pPrivateFlow.get();
            case 3:
                return m_pPublicFlow.get();
            case 5:
                return m_pUserFlow.get();
            default:
                return m_pForQuoteFlow.get();
        }
    }

private:
    int m_nTaken[2] = {0, 0};
};

const uint16_t kInstrumentField = 0x3052;

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

class SubscriptionTest : public testing::Test {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        m_api = new CRequestProbe(m_dir.FlowPath());
    }
    void TearDown() override { m_api->Release(); }

    // count instruments named "i0", "i1", ...
    std::vector<std::string> Names(int count) {
        std::vector<std::string> names;
        for (int i = 0; i < count; i++) {
            names.push_back("i" + std::to_string(i));
        }
        return names;
    }
    static std::vector<char*> Pointers(std::vector<std::string>& names) {
        std::vector<char*> pointers;
        for (std::string& name : names) {
            pointers.push_back(&name[0]);
        }
        return pointers;
    }

    CScratchDir m_dir;
    CRequestProbe* m_api = nullptr;
};

TEST_F(SubscriptionTest, InstrumentsGoInPackagesOf88ThenTheDisseminationPackage) {
    m_api->MakeRequestFlows();
    m_api->SubscribePrivateTopic(1);
    std::vector<std::string> names = Names(200);
    std::vector<char*> ids = Pointers(names);
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), 200));

    const std::vector<TSent> sent = m_api->Take();
    ASSERT_EQ(4u, sent.size());
    const size_t sizes[] = {88, 88, 24};
    std::vector<std::string> all;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(TID_ReqSubMarketData, sent[i].tid);
        EXPECT_EQ(dravo_vbn::CHAIN_CONTINUE, sent[i].chain);
        EXPECT_EQ(0u, sent[i].requestId);
        EXPECT_EQ(sizes[i], sent[i].fields.size());
        for (const std::string& text : sent[i].Texts(kInstrumentField)) {
            all.push_back(text);
        }
    }
    EXPECT_EQ(names, all);
    EXPECT_EQ(TID_ReqSubMarketData, sent[3].tid);
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent[3].chain);
    const std::vector<std::pair<int, int>> topics = {{1, 0}, {2, 0}, {4, 0}};
    EXPECT_EQ(topics, sent[3].Disseminations());
    EXPECT_EQ(topics.size(), sent[3].fields.size());
}

TEST_F(SubscriptionTest, RequestsThatCannotNameTheirInstrumentsQueueNothing) {
    m_api->MakeRequestFlows();
    char known[] = "i0";
    std::string tooLong(41, 'x');
    char* longEntry[] = {known, &tooLong[0]};
    // A count of 0 or an id longer than the record's text.
    EXPECT_EQ(-1, m_api->SubscribeMarketData(longEntry, 0));
    EXPECT_EQ(-1, m_api->UnSubscribeMarketData(longEntry, 0));
    EXPECT_EQ(-1, m_api->SubscribeMarketData(longEntry, 2));
    EXPECT_EQ(-1, m_api->UnSubscribeMarketData(longEntry, 2));
    EXPECT_TRUE(m_api->Take().empty());

    // 40 characters fill the record's text; no Dissemination when unsubscribing.
    std::string widest(40, 'x');
    char* ids[] = {&widest[0], known};
    EXPECT_EQ(0, m_api->UnSubscribeMarketData(ids, 2));
    std::vector<TSent> sent = m_api->Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(TID_ReqUnSubMarketData, sent[0].tid);
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent[0].chain);
    const std::vector<std::string> texts = {widest, "i0"};
    EXPECT_EQ(texts, sent[0].Texts(kInstrumentField));
    EXPECT_EQ(2u, sent[0].fields.size());
    EXPECT_EQ(widest + '\0', sent[0].fields[0].second);

    // 89 unsubscriptions: the second package takes the last one and the last chain.
    std::vector<std::string> names = Names(89);
    std::vector<char*> pointers = Pointers(names);
    m_api->UnSubscribeMarketData(pointers.data(), 89);
    sent = m_api->Take();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(dravo_vbn::CHAIN_CONTINUE, sent[0].chain);
    EXPECT_EQ(88u, sent[0].fields.size());
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent[1].chain);
    EXPECT_EQ(std::vector<std::string>{"i88"}, sent[1].Texts(kInstrumentField));
}

// A request goes on the dialog flow whole or not at all, so the front never sees a chain without its end.
TEST_F(SubscriptionTest, RequestsWithoutRoomForEveryPackageQueueNothing) {
    m_api->MakeRequestFlows(5);
    std::vector<std::string> names = Names(200);
    std::vector<char*> ids = Pointers(names);
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), 200));    // four packages
    EXPECT_EQ(-1, m_api->SubscribeMarketData(ids.data(), 200));   // four more do not fit
    EXPECT_EQ(-1, m_api->SubscribeMarketData(ids.data(), 1));     // nor two
    EXPECT_EQ(-1, m_api->UnSubscribeMarketData(ids.data(), 89));  // nor two
    EXPECT_EQ(0, m_api->UnSubscribeMarketData(ids.data(), 1));    // the last room
    const std::vector<TSent> sent = m_api->Take();
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent[3].chain);
    EXPECT_EQ(TID_ReqSubMarketData, sent[3].tid);
    EXPECT_EQ(TID_ReqUnSubMarketData, sent[4].tid);
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent[4].chain);
    // Sent packages give their room back.
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), 200));
    EXPECT_EQ(4u, m_api->Take().size());
}

// Room is reckoned from the count before anything is built: exactly as many packages as the request then
// takes, one per 88 instruments and, for a subscription, the Dissemination package.
TEST_F(SubscriptionTest, RoomForARequestIsItsPackages) {
    struct TCase {
        bool subscribe;
        int count;
        int result;
    };
    const TCase cases[] = {
        {true, 176, 0}, {true, 177, -1}, {false, 264, 0}, {false, 265, -1}, {true, 1, 0}, {false, 1, 0},
    };
    std::vector<std::string> names = Names(265);
    std::vector<char*> ids = Pointers(names);
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.subscribe) + " " + std::to_string(c.count));
        m_api->MakeRequestFlows(3);
        const int result = c.subscribe ? m_api->SubscribeMarketData(ids.data(), c.count)
                                       : m_api->UnSubscribeMarketData(ids.data(), c.count);
        EXPECT_EQ(c.result, result);
        const std::vector<TSent> sent = m_api->Take();
        if (c.result != 0) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        const size_t packages = (c.count + 87) / 88 + (c.subscribe ? 1 : 0);
        ASSERT_EQ(packages, sent.size());
        EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent.back().chain);
    }
}

// A request that cannot be queued is refused before it is built. Two million instruments would make
// some 22,700 packages (130 MB) against the queue's 10,000, built under the API lock; a smaller one that
// flow control refuses, or one made without a session, the same.
TEST_F(SubscriptionTest, RequestsThatCannotBeQueuedAreRefusedBeforeTheyAreBuilt) {
    if (!CHeapBytesCounter::Available()) {
        GTEST_SKIP() << "counting the heap takes a sanitizer's allocator";
    }
    // Building any of them takes far more: 4 KB and more per package.
    const size_t kGenerousBytes = 1 << 20;
    char name[] = "cu2403";
    std::vector<char*> ids(2000000, name);
    // Each situation adds to the one before.
    struct TCase {
        const char* situation;
        std::function<void()> enter;
        int count;
        int result;
    };
    const TCase cases[] = {
        {"no session", [] {}, 100000, -1},
        {"no room", [this] { m_api->MakeRequestFlows(); }, 2000000, -1},
        {"flow control",
         [&] {
             CQRVMavoApiReqLimitField limits;
             limits.TradeUnFinishPerSec = 1;
             limits.TradeUnlimitSec = -1;
             m_api->SetApiReqLimit(&limits);
             EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), 1));  // ends the start phase
             EXPECT_EQ(0, m_api->SubscribeMarketData(ids.data(), 1));  // one unfinished
             m_api->Take();
         },
         100000, -2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.situation);
        c.enter();
        // Flow control prints its refusals.
        testing::internal::CaptureStdout();
        int results[2];
        size_t allocated;
        {
            CHeapBytesCounter heap;
            results[0] = m_api->SubscribeMarketData(ids.data(), c.count);
            results[1] = m_api->UnSubscribeMarketData(ids.data(), c.count);
            allocated = heap.Allocated();
        }
        dravo_vbn::test::CapturedStdout();
        EXPECT_EQ(c.result, results[0]);
        EXPECT_EQ(c.result, results[1]);
        EXPECT_LT(allocated, kGenerousBytes);
        EXPECT_TRUE(m_api->Take().empty());
    }
}

TEST_F(SubscriptionTest, GetMarketTopicAndNoSession) {
    char id[] = "cu2403";
    char* ids[] = {id};
    EXPECT_EQ(-1, m_api->SubscribeMarketData(ids, 1));
    EXPECT_EQ(-1, m_api->UnSubscribeMarketData(ids, 1));
    EXPECT_EQ(0, m_api->GetMarketTopic("SHFE"));
    EXPECT_EQ(-1, m_api->Send("dialog"));
    EXPECT_EQ(-1, m_api->Send("query"));
    EXPECT_EQ(-1, m_api->Send("YQFLOW"));

    m_api->MakeRequestFlows();
    EXPECT_TRUE(m_api->Take().empty()) << "nothing was kept from before the session";
    EXPECT_EQ(0, m_api->GetMarketTopic("SHFE-and-more-than-ten"));
    EXPECT_EQ(0, m_api->GetMarketTopic(nullptr));
    const std::vector<TSent> sent = m_api->Take();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(TID_ReqGetMarketTopic, sent[0].tid);
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, sent[0].chain);
    EXPECT_EQ(std::vector<std::string>{"SHFE-and-m"}, sent[0].Texts(0x3054));
    EXPECT_EQ(11u, sent[0].fields[0].second.size());
    EXPECT_EQ(std::vector<std::string>{""}, sent[1].Texts(0x3054));
}

TEST_F(SubscriptionTest, TopicFlowsAndResumeTypes) {
    const std::string path = m_dir.FlowPath();
    m_api->SubscribeUserTopic(1);
    m_api->SubscribeForQuote(1);
    CUserFlow* forQuote = m_api->CounterFlow(6);
    ASSERT_NE(nullptr, forQuote);
    EXPECT_NE(m_api->CounterFlow(5), forQuote);
    m_api->SubscribeForQuote(2);
    EXPECT_EQ(forQuote, m_api->CounterFlow(6)) << "a later subscription reuses the flow";
    EXPECT_TRUE(FileExists(path + "ForQuote.con"));
    EXPECT_TRUE(FileExists(path + "User.con"));

    // Type 0 makes a flow that keeps no file; a later type 1 changes only where the topic resumes.
    m_api->SubscribePrivateTopic(0);
    CUserFlow* priv = m_api->CounterFlow(2);
    ASSERT_NE(nullptr, priv);
    priv->Truncate(40);
    m_api->SubscribeMarketDataTopic(0x1234, 2);
    m_api->SubscribePublicTopic(2);

    m_api->MakeRequestFlows();
    char id[] = "cu2403";
    char* ids[] = {id};
    m_api->SubscribeMarketData(ids, 1);
    m_api->SubscribePrivateTopic(1);
    m_api->SubscribeMarketData(ids, 1);
    const std::vector<TSent> sent = m_api->Take();
    ASSERT_EQ(4u, sent.size());
    const std::vector<std::pair<int, int>> before = {{1, 0}, {2, 0},  {3, -1},     {4, 0},
                                                     {5, 0}, {6, -1}, {0x1234, -1}};
    std::vector<std::pair<int, int>> after = before;
    after[1].second = 40;
    EXPECT_EQ(before, sent[1].Disseminations());
    EXPECT_EQ(after, sent[3].Disseminations());
    EXPECT_EQ(priv, m_api->CounterFlow(2));
    EXPECT_FALSE(FileExists(path + "Private.con"));
    EXPECT_FALSE(FileExists(path + "Public.con"));
    EXPECT_TRUE(FileExists(path + "00001234.con")) << "market-data topics always keep a file";
}

TEST_F(SubscriptionTest, FlowControlDropsRefusedSubscriptions) {
    m_api->MakeRequestFlows();
    CQRVMavoApiReqLimitField limits;
    limits.TradeUnFinishPerSec = 1;
    limits.TradeUnlimitSec = -1;  // the start phase ends with the first request
    limits.QueryUnFinishPerSec = 2;
    limits.QueryUnlimitSec = -1;
    m_api->SetApiReqLimit(&limits);

    testing::internal::CaptureStdout();
    char id[] = "cu2403";
    char* ids[] = {id};
    // One check per call, before its first package: a chain is never cut by a refusal half-way.
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids, 1));   // ends the start phase
    EXPECT_EQ(0, m_api->SubscribeMarketData(ids, 1));   // one unfinished
    EXPECT_EQ(-2, m_api->SubscribeMarketData(ids, 1));  // refused whole
    EXPECT_EQ(-2, m_api->UnSubscribeMarketData(ids, 1));
    const std::vector<TSent> queued = m_api->Take();
    ASSERT_EQ(4u, queued.size());
    EXPECT_EQ(dravo_vbn::CHAIN_LAST, queued[3].chain);
    EXPECT_EQ(-2, m_api->Send("dialog"));
    // The named budget is not held back by the dialog series' limits, and counts apart from them.
    EXPECT_EQ(0, m_api->Send("YQFLOW"));
    int refused = 0;
    for (int i = 0; i < 2; i++) {
        refused += m_api->Send("YQFLOW") == -3;
    }
    EXPECT_GE(refused, 1) << "two more within at most one change of second";
    // The query series took the query limits.
    const int query[] = {m_api->Send("query"), m_api->Send("query"), m_api->Send("query"),
                         m_api->Send("query")};
    EXPECT_EQ(0, query[0]);
    EXPECT_EQ(0, query[1]);
    EXPECT_EQ(0, query[2]);
    EXPECT_EQ(-2, query[3]);
    const std::string printed = dravo_vbn::test::CapturedStdout();
    EXPECT_NE(std::string::npos, printed.find("normal phase trade unfinished reject \n"));
    EXPECT_NE(std::string::npos, printed.find("normal phase qry unfinished reject \n"));
    EXPECT_EQ(3u, m_api->Take(false).size());
}

// Subscriptions made while the reactor thread routes packages: both sides go through the subscriber
// map's lock (a race checker flags the map otherwise, and an unlucky run crashes).
TEST_F(SubscriptionTest, SubscribingWhileTheReactorRoutes) {
    const int kFirst = 100;
    const int kCount = 200;
    std::thread application([this] {
        for (int topic = kFirst; topic < kFirst + kCount; topic++) {
            m_api->SubscribeMarketDataTopic(topic, 1);
        }
    });
    dravo_vbn::CQRVCPackage package;
    package.ConstructAllocate(4000, 1000);
    for (int i = 0; i < 4 * kCount; i++) {
        package.PreparePackage(TID_RtnDepthMarketDataDelta, dravo_vbn::CHAIN_LAST);
        package.GetQRVCHeader()->SetRequestID(kFirst + i % kCount);
        package.GetQRVCHeader()->SetSequenceNo(7);
        package.MakePackage();
        m_api->HandleResponse(&package, nullptr);
    }
    application.join();
    for (int topic = kFirst; topic < kFirst + kCount; topic++) {
        ASSERT_NE(nullptr, m_api->GetSubscriber(static_cast<WORD>(topic))) << topic;
    }
}

}  // namespace
