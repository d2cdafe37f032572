// Full records and deltas walked through the dispatcher, the store and the adapter to the application give
// the exported records and the stored records that decoding, storing and converting give one step at a
// time: randomised records with tiny, NaN, -0 and infinite doubles, texts with bytes after their NUL or
// filling their member, short and long fields, and plain-copy fields with non-zero padding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mdapi/KestoMdFieldConvert.h"
#include "mdapi/KestoMduserApiImpl.h"
#include "nopraapi/mavouserapi/dispatch/DispatchFixture.h"
#include "support/RandomDepth.h"

namespace {

using dispatch_test::CReceived;
using dravo_vbn::TMemberDescribe;
using test_support::CRecordMaker;
using test_support::kInstruments;
using test_support::kTopics;

typedef CQRVMavoDepthMarketDataField TDepth;
typedef CKestoQrvcDepthMarketDataField TExported;

const dravo_vbn::CFieldDescribe& kDescribe = CQRVMavoDepthMarketDataFieldDescribe;

// The application: keeps the bytes of every record, then scribbles over it, as it may.
class CScribblingMdSpi : public CKestoQrvcMdSpi {
public:
    virtual ~CScribblingMdSpi() {}

    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* record) override {
        records.emplace_back(reinterpret_cast<const char*>(record), sizeof *record);
        memset(static_cast<void*>(record), 0xA5, sizeof *record);
    }

    std::vector<std::string> records;
};

// The path one step at a time: the descriptor's decoding into one record reused by every field of its
// kind, the store's copy or delta, and the conversion of what the application gets.
class CStepByStep {
public:
    void Walk(dravo_vbn::CQRVCPackage* package, bool delta, WORD topic, std::vector<std::string>* exported) {
        TDepth* decoded = delta ? &m_Delta : &m_Full;
        for (dravo_vbn::CFieldIterator it = package->GetFieldIterator(&kDescribe); !it.IsEnd(); it.Next()) {
            it.Retrieve(decoded);
            const TDepth* delivered = decoded;
            if (delta) {
                delivered = store.ApplyDelta(*decoded, topic);
            } else {
                store.Store(*decoded, topic);
            }
            TExported record;
            ConvertRecord(*delivered, &record);
            exported->emplace_back(reinterpret_cast<const char*>(&record), sizeof record);
        }
    }

    CTopicDepthMarketDataStorage store;

private:
    TDepth m_Full;
    TDepth m_Delta;
};

std::string StoredBytes(CTopicDepthMarketDataStorage& store, int topic, const char* instrument) {
    const CTopicDepthMarketDataField* stored = store.Find(topic, instrument);
    if (stored == nullptr) {
        return "none";
    }
    // The bytes after the topic are the record's padding, never written.
    return std::string(reinterpret_cast<const char*>(&stored->Depth), sizeof stored->Depth) +
           std::to_string(stored->TopicID);
}

class DepthRecordPathTest : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        m_api = new dispatch_test::CApiUnderTest(m_dir.FlowPath());
        m_adapter = new CKestoMduserApiImpl(m_api);
        m_adapter->RegisterSpi(&m_application);
    }
    void TearDown() override { m_adapter->Release(); }

    mavo_test::CScratchDir m_dir;
    CScribblingMdSpi m_application;
    dispatch_test::CApiUnderTest* m_api = nullptr;
    CKestoMduserApiImpl* m_adapter = nullptr;
};

TEST_P(DepthRecordPathTest, ExportedAndStoredRecordsAreThoseOfTheStepByStepPath) {
    CRecordMaker maker(GetParam());
    CStepByStep steps;
    std::vector<std::string> expected;
    for (int round = 0; round < 400; round++) {
        if (maker.Below(50) == 0) {
            // A disconnection empties the store.
            m_api->Store().Clear();
            steps.store.Clear();
        }
        const bool delta = maker.Below(3) != 0;
        const bool plainCopy = maker.Below(8) == 0;
        const WORD topic = static_cast<WORD>(kTopics[maker.Below(3)]);
        const int count = 1 + maker.Below(7);
        std::string content;
        for (int i = 0; i < count; i++) {
            content += maker.Field(maker.Record(), plainCopy);
        }
        CReceived package(delta ? TID_RtnDepthMarketDataDelta : TID_RtnDepthMarketData, content);
        package.Get()->SetPlainCopy(plainCopy);
        m_api->DispatchPackage(package.Get(), topic);
        steps.Walk(package.Get(), delta, topic, &expected);

        ASSERT_EQ(m_application.records.size(), expected.size()) << "round " << round;
        for (size_t i = 0; i < expected.size(); i++) {
            ASSERT_EQ(m_application.records[i], expected[i]) << "round " << round << ", record " << i;
        }
        for (int t : kTopics) {
            for (const char* instrument : kInstruments) {
                ASSERT_EQ(StoredBytes(m_api->Store(), t, instrument), StoredBytes(steps.store, t, instrument))
                    << "round " << round << ", topic " << t << ", " << instrument;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, DepthRecordPathTest, testing::Values(1u, 2u, 3u, 20260612u));

}  // namespace
