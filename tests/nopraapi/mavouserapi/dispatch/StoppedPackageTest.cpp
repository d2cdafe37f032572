// A stop of the API's thread asked in the middle of a package of a resumed topic: the records before it
// reach the application and nothing after it does, and only a package that reached the application whole
// is counted, so that a new object on the flow path resumes at the package the stop cut and its first
// records come again.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "event/Reactor.h"
#include "nopraapi/mavouserapi/QrvcUserSubscriber.h"
#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"

namespace dispatch_test {
namespace {

const int kRecordsPerPackage = 7;
const int kPackages = 2;

// Asks the stop inside the callback of the stopAt-th record, as Release does before it waits for the
// API's thread.
class CStoppingSpi : public CAllSlotsSpi {
public:
    CStoppingSpi(dravo_vbn::CReactor* reactor, int stopAt) : m_pReactor(reactor), m_nStopAt(stopAt) {}

    void OnRtnTrade(CQRVMavoTradeField* record) override {
        CAllSlotsSpi::OnRtnTrade(record);
        Delivered();
    }
    void OnRtnDepthMarketData(CQRVMavoDepthMarketDataField* record) override {
        CAllSlotsSpi::OnRtnDepthMarketData(record);
        Delivered();
    }

private:
    void Delivered() {
        if (++m_nRecords == m_nStopAt) {
            m_pReactor->Stop(0);
        }
    }

    dravo_vbn::CReactor* m_pReactor;
    int m_nStopAt;
    int m_nRecords = 0;
};

// Record i of package p (both from 0).
std::string Record(const CFieldDescribe& describe, int p, int i) {
    return FilledRecord(describe, p * 10 + i);
}

// Each call as a line: the package brackets with their sequence number, the records as their bytes.
std::vector<std::string> Lines(const std::vector<TCall>& calls) {
    std::vector<std::string> lines;
    for (const TCall& call : calls) {
        lines.push_back(call.hasRecord ? call.record : call.name + " " + std::to_string(call.sequenceNo));
    }
    return lines;
}

// What the application gets of kPackages packages when the stop comes at record stopAt (from 1).
std::vector<std::string> Expected(const CFieldDescribe& describe, int stopAt) {
    std::vector<std::string> lines;
    for (int p = 0, delivered = 0; p < kPackages && delivered < stopAt; p++) {
        lines.push_back("OnPackageStart " + std::to_string(p + 1));
        for (int i = 0; i < kRecordsPerPackage && delivered < stopAt; i++, delivered++) {
            lines.push_back(Record(describe, p, i));
        }
        if (delivered < stopAt) {
            lines.push_back("OnPackageEnd " + std::to_string(p + 1));
        }
    }
    return lines;
}

struct TStopCase {
    WORD topic;
    bool marketData;
    uint32_t tid;
    const CFieldDescribe* describe;
    const char* counterFile;
    int stopAt;
    int delivered;  // records
    int counted;    // packages
};

void SubscribeResumed(CApiUnderTest* api, const TStopCase& c) {
    if (c.marketData) {
        api->SubscribeMarketDataTopic(c.topic, RESUME_RESUME);
    } else {
        api->SubscribePrivateTopic(RESUME_RESUME);
    }
}

// Where the object's next instrument subscription asks topic to resume: the SequenceNo of its
// Dissemination field for the topic, -2 when it has none.
int ResumedAt(CApiUnderTest* api, WORD topic) {
    api->OpenRequestFlows();
    char instrument[] = "ag2412";
    char* ids[] = {instrument};
    EXPECT_EQ(api->SubscribeMarketData(ids, 1), 0);
    const std::vector<std::string> sent = api->Sent(true);
    if (sent.empty()) {
        return -2;
    }
    dravo_vbn::CQRVCPackage package;
    dravo_vbn::test::LoadBytes(&package, sent.back());
    EXPECT_GT(package.ValidPackage(), 0);
    CQRVMavoDisseminationField field;
    for (dravo_vbn::CFieldIterator it = package.GetFieldIterator(&CQRVMavoDisseminationFieldDescribe);
         !it.IsEnd(); it.Next()) {
        it.Retrieve(&field);
        if (field.SequenceSeries == topic) {
            return field.SequenceNo;
        }
    }
    return -2;
}

TEST(StoppedPackageTest, APackageCutByTheStopIsNotCounted) {
    mavo_test::InitOnce();
    const TStopCase cases[] = {
        {2, false, TID_RtnTrade, &CQRVMavoTradeFieldDescribe, "Private.con", 2, 2, 0},
        {2, false, TID_RtnTrade, &CQRVMavoTradeFieldDescribe, "Private.con", 8, 8, 1},
        {0x101, true, TID_RtnDepthMarketData, &CQRVMavoDepthMarketDataFieldDescribe, "00000101.con", 2, 2, 0},
        {0x101, true, TID_RtnDepthMarketData, &CQRVMavoDepthMarketDataFieldDescribe, "00000101.con", 8, 8, 1},
    };
    for (const TStopCase& c : cases) {
        SCOPED_TRACE(std::string(c.counterFile) + " stop at record " + std::to_string(c.stopAt));
        mavo_test::CScratchDir dir;
        CApiUnderTest* api = new CApiUnderTest(dir.FlowPath());
        CStoppingSpi spi(api->GetReactor(), c.stopAt);
        api->RegisterSpi(&spi);
        SubscribeResumed(api, c);
        CQrvcUserSubscriber* subscriber = api->GetSubscriber(c.topic);
        ASSERT_NE(subscriber, nullptr);
        // Both packages reach the subscriber, as when one read holds them both.
        for (int p = 0; p < kPackages; p++) {
            std::string records;
            for (int i = 0; i < kRecordsPerPackage; i++) {
                records += FieldOf(*c.describe, Record(*c.describe, p, i));
            }
            CReceived package(c.tid, records, 'L', c.topic, static_cast<uint32_t>(p + 1));
            subscriber->HandleMessage(package.Get());
        }
        const std::vector<std::string> lines = Lines(spi.calls);
        EXPECT_EQ(lines, Expected(*c.describe, c.stopAt));
        EXPECT_EQ(std::count_if(spi.calls.begin(), spi.calls.end(),
                                [](const TCall& call) { return call.hasRecord; }),
                  c.delivered);
        EXPECT_EQ(subscriber->GetReceivedCount(), c.counted);
        char line[32];
        snprintf(line, sizeof line, "%5d,%10d\n", 0, c.counted);
        EXPECT_EQ(mavo_test::ReadFile(dir.FlowPath() + c.counterFile), line);
        api->Release();

        CApiUnderTest* next = new CApiUnderTest(dir.FlowPath());
        SubscribeResumed(next, c);
        EXPECT_EQ(ResumedAt(next, c.topic), c.counted);
        next->Release();
    }
}

}  // namespace
}  // namespace dispatch_test
