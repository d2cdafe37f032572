// Depth market data through the user API: full records stored per topic and instrument, deltas rebuilt
// against them with their package brackets, and the store emptied by a lost session.
#include <gtest/gtest.h>

#include <memory>

#include "event/SelectReactor.h"
#include "nopraapi/mavouserapi/api/DepthWire.h"
#include "nopraapi/mavouserapi/api/TestFront.h"

namespace {

using mavo_test::CDepthSpi;
using mavo_test::CEventLog;
using mavo_test::CopyDepth;
using mavo_test::CScratchDir;
using mavo_test::CTestFront;
using mavo_test::DepthDifference;
using mavo_test::DepthField;
using mavo_test::Header;
using mavo_test::MakeDepth;
using mavo_test::PackDepth;
using mavo_test::PackedDelta;
using mavo_test::SameBytes;
using mavo_test::TDepth;

// In place of the dispatcher: full records go to the store before their callback, deltas to the delta
// handler, as the dispatcher hands them over.
class CDepthProbe : public CQrvcUserApiImpl {
public:
    explicit CDepthProbe(const std::string& flowPath)
        : CQrvcUserApiImpl(flowPath.c_str(), "MduserApi", new dravo_vbn::CSelectReactor(false), false) {
        // Only LostSessionEmptiesTheStore connects and has to wait out a reconnect; the other
        // tests never call Init.
        m_nReconnectInterval = 100;
    }

    // The topic arrives here from the package's request ID, which is where CReceivedPackage and
    // the loopback test put it.
    int DispatchPackage(dravo_vbn::CQRVCPackage* package, WORD topicID) override {
        switch (package->GetQRVCHeader()->GetTransactionId()) {
            case TID_RtnDepthMarketDataDelta:
                HandleDepthMarketDataDelta(package, topicID);
                break;
            case TID_RtnDepthMarketData: {
                TDepth record;
                for (dravo_vbn::CFieldIterator it =
                         package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe);
                     !it.IsEnd(); it.Next()) {
                    it.Retrieve(&record);
                    StoreDepthMarketData(&record, topicID);
                    // With no callback object the record has still been stored above, so later
                    // deltas find their base. The callback gets the record as decoded, not the
                    // normalised copy in the store.
                    if (GetSpi() != nullptr) {
                        GetSpi()->OnRtnDepthMarketData(&record);
                    }
                }
                break;
            }
            default:
                break;
        }
        return 0;
    }
};

// A received package of TID tid for the topic, holding the given field streams.
class CReceivedPackage {
public:
    CReceivedPackage(DWORD tid, WORD topic, DWORD sequenceNo) {
        m_package.ConstructAllocate(4000, 1000);
        m_package.PreparePackage(tid, dravo_vbn::CHAIN_LAST);
        m_package.GetQRVCHeader()->SetSequenceNo(sequenceNo);
        m_package.GetQRVCHeader()->SetRequestID(topic);
    }
    // Each call appends one more field, and the handler meets them in that order. The function
    // returns void because ASSERT_NE needs it; a failed assertion leaves only this function, not
    // the calling test.
    void AddDepth(const std::string& stream) {
        char* data = m_package.AllocField(CQRVMavoDepthMarketDataFieldDescribe.GetFieldID(),
                                          static_cast<uint16_t>(stream.size()));
        ASSERT_NE(nullptr, data);
        memcpy(data, stream.data(), stream.size());
    }
    // Call this after the last AddDepth, since the package is made up from the fields added so
    // far. The pointer is to a member and is good only while this object lives.
    dravo_vbn::CQRVCPackage* Get() {
        m_package.MakePackage();
        return &m_package;
    }

private:
    dravo_vbn::CQRVCPackage m_package;
};

// Most tests hand packages straight to HandleResponse on the test's own thread without Init, so
// the callbacks have run by the time it returns and the results can be checked without waiting.
class DepthMarketDataDeltaTest : public testing::Test {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        m_api = new CDepthProbe(m_dir.FlowPath());
        m_api->RegisterSpi(&m_spi);
    }
    void TearDown() override { m_api->Release(); }

    // Stores full records the way a received TID_RtnDepthMarketData package does.
    void StoreFull(WORD topic, const TDepth& record) {
        // The sequence number is 1 every time: repeated full records for one topic are still
        // dispatched and stored.
        CReceivedPackage full(TID_RtnDepthMarketData, topic, 1);
        full.AddDepth(PackDepth(record));
        m_api->HandleResponse(full.Get(), nullptr);
    }

    CScratchDir m_dir;
    // The log comes before the callback object, which takes its address. Both outlive the API
    // object, because TearDown releases that before the fixture's members are destroyed.
    CEventLog m_log;
    CDepthSpi m_spi{&m_log};
    CDepthProbe* m_api = nullptr;
};

TEST_F(DepthMarketDataDeltaTest, ThreeDeltasInOnePackage) {
    const TDepth cu1 = MakeDepth("cu2403", 70110.0, 100, "09:30:01");
    const TDepth al1 = MakeDepth("al2403", 19020.0, 40, "09:30:01");
    const TDepth cu2 = MakeDepth("cu2403", 70120.0, 104, "09:30:02");
    const TDepth al2 = MakeDepth("al2403", 19015.0, 43, "09:30:02");
    const TDepth cu3 = MakeDepth("cu2403", 70100.5, 111, "09:30:03");
    StoreFull(9, cu1);
    StoreFull(9, al1);

    CReceivedPackage deltas(TID_RtnDepthMarketDataDelta, 9, 17);
    deltas.AddDepth(PackedDelta(cu2, cu1));
    deltas.AddDepth(PackedDelta(al2, al1));
    // Volume shows the chain: this delta carries 111 - 104 = 7, which added to the full record's
    // 100 would give 107. The first rebuilt record must therefore be stored before this field is
    // handled.
    deltas.AddDepth(PackedDelta(cu3, cu2));  // against the record the first delta rebuilt
    m_api->HandleResponse(deltas.Get(), nullptr);

    // The first two entries come from the full records, which get no brackets here. The delta
    // package gets one pair around all three of its records, with its topic and sequence number.
    const std::vector<std::string> expected = {"Depth cu2403", "Depth al2403", "Start 9 17", "Depth cu2403",
                                               "Depth al2403", "Depth cu2403", "End 9 17"};
    EXPECT_EQ(expected, m_log.Entries());
    const std::vector<TDepth> records = m_spi.Records();
    ASSERT_EQ(5u, records.size());
    EXPECT_TRUE(SameBytes(cu2, records[2]));
    EXPECT_TRUE(SameBytes(al2, records[3]));
    EXPECT_TRUE(SameBytes(cu3, records[4]));
}

TEST_F(DepthMarketDataDeltaTest, ZeroDeltaRepeatsAndUnknownStartsFromZero) {
    TDepth stored = MakeDepth("cu2403", 70110.0, 100, "09:30:01");
    stored.LastPrice = 5e-10;  // stored as 0
    StoreFull(9, stored);
    TDepth normalised = CopyDepth(stored);
    normalised.LastPrice = 0;

    CReceivedPackage deltas(TID_RtnDepthMarketDataDelta, 9, 2);
    // The difference of a record with itself is zero everywhere except InstrumentID, which is sent
    // whole to find the stored record. The callback therefore shows exactly what the store holds.
    deltas.AddDepth(PackedDelta(normalised, normalised));
    const TDepth ag = MakeDepth("ag2406", 5600.0, 8, "09:30:01");
    // Nothing is stored for ag2406 on topic 9, so the delta is taken against an empty record, the
    // base the handler has to assume.
    deltas.AddDepth(PackedDelta(ag, TDepth()));
    m_api->HandleResponse(deltas.Get(), nullptr);

    const std::vector<TDepth> records = m_spi.Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(5e-10, records[0].LastPrice) << "the full record's callback gets it as decoded";
    EXPECT_TRUE(SameBytes(normalised, records[1]));
    EXPECT_TRUE(SameBytes(ag, records[2]));
}

TEST_F(DepthMarketDataDeltaTest, TopicsKeepTheirOwnRecords) {
    const TDepth on9 = MakeDepth("cu2403", 70110.0, 100, "09:30:01");
    // Same instrument, different values: with a store keyed by instrument alone, this record would
    // replace the one for topic 9 and the later delta there would rebuild wrongly.
    const TDepth on10 = MakeDepth("cu2403", 1.0, 1, "08:00:00");
    StoreFull(9, on9);
    StoreFull(10, on10);
    const TDepth next = MakeDepth("cu2403", 70120.0, 104, "09:30:02");
    CReceivedPackage delta(TID_RtnDepthMarketDataDelta, 10, 3);
    delta.AddDepth(PackedDelta(next, on10));
    m_api->HandleResponse(delta.Get(), nullptr);
    CReceivedPackage again(TID_RtnDepthMarketDataDelta, 9, 4);
    again.AddDepth(PackedDelta(next, on9));
    m_api->HandleResponse(again.Get(), nullptr);

    const std::vector<TDepth> records = m_spi.Records();
    ASSERT_EQ(4u, records.size());
    EXPECT_TRUE(SameBytes(next, records[2]));
    EXPECT_TRUE(SameBytes(next, records[3]));
}

TEST_F(DepthMarketDataDeltaTest, StoreIsFedWithoutACallbackObject) {
    const TDepth first = MakeDepth("cu2403", 70110.0, 100, "09:30:01");
    const TDepth second = MakeDepth("cu2403", 70120.0, 104, "09:30:02");
    m_api->RegisterSpi(nullptr);
    StoreFull(9, first);
    CReceivedPackage delta(TID_RtnDepthMarketDataDelta, 9, 5);
    delta.AddDepth(PackedDelta(second, first));
    m_api->HandleResponse(delta.Get(), nullptr);
    m_api->RegisterSpi(&m_spi);

    const TDepth third = MakeDepth("cu2403", 70130.0, 107, "09:30:03");
    // This delta is based on second, which arrived only as a delta while no callback object was
    // registered. It rebuilds to third only if that earlier delta was applied and stored.
    CReceivedPackage next(TID_RtnDepthMarketDataDelta, 9, 6);
    next.AddDepth(PackedDelta(third, second));
    m_api->HandleResponse(next.Get(), nullptr);
    const std::vector<TDepth> records = m_spi.Records();
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(SameBytes(third, records[0]));
}

// Over loopback: what a lost session leaves behind is forgotten, so the first delta after it applies to
// an all-zero record.
TEST_F(DepthMarketDataDeltaTest, LostSessionEmptiesTheStore) {
    CTestFront front;
    std::string location = front.Location();
    m_api->RegisterFront(&location[0]);
    m_api->Init(0);
    ASSERT_TRUE(front.Accept());
    ASSERT_TRUE(m_log.WaitFor("FrontConnected"));

    const TDepth first = MakeDepth("cu2403", 70110.0, 100, "09:30:01");
    const TDepth second = MakeDepth("cu2403", 70120.0, 104, "09:30:02");
    ASSERT_TRUE(front.SendQrvc(Header(0, TID_RtnDepthMarketData, 1, 9), DepthField(PackDepth(first))));
    ASSERT_TRUE(
        front.SendQrvc(Header(0, TID_RtnDepthMarketDataDelta, 2, 9), DepthField(PackedDelta(second, first))));
    // The end bracket is logged after the package's records, so both records are in by now. The
    // API calls back on its own thread here, hence the waits.
    ASSERT_TRUE(m_log.WaitFor("End 9 2"));

    front.Close();
    ASSERT_TRUE(m_log.WaitFor("FrontDisconnected"));
    // The store was emptied before the callback above; the next session's packages come after it.
    ASSERT_TRUE(front.Accept());
    // The same delta as before, with sequence number 3 so that its end bracket can be told from
    // the earlier one.
    ASSERT_TRUE(
        front.SendQrvc(Header(0, TID_RtnDepthMarketDataDelta, 3, 9), DepthField(PackedDelta(second, first))));
    ASSERT_TRUE(m_log.WaitFor("End 9 3"));

    const std::vector<TDepth> records = m_spi.Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_TRUE(SameBytes(second, records[1]));
    // On an empty store the result is the difference itself: Volume is 104 - 100 = 4. Had the
    // store survived with second in it, Volume would be 104 + 4 = 108.
    EXPECT_TRUE(SameBytes(DepthDifference(second, first), records[2]));
}

}  // namespace
