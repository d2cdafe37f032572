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

namespace {

using dispatch_test::CReceived;
using dravo_vbn::TMemberDescribe;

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

class CApiWithStore : public dispatch_test::CApiUnderTest {
public:
    using CApiUnderTest::CApiUnderTest;
    CTopicDepthMarketDataStorage& Store() { return m_MarketDataStore; }
};

// Instruments of the records: short, of 40 and of 41 characters (the key keeps 40), and two that differ
// only after their NUL (one key).
const char* const kInstruments[] = {
    "IF2406",
    "au2412C560",
    "0123456789012345678901234567890123456789",
    "01234567890123456789012345678901234567890",
    "rb2501\0tail",
    "rb2501\0other",
};
const size_t kInstrumentLengths[] = {6, 10, 40, 41, 11, 12};
const int kTopics[] = {1, 7, 300};

class CRecordMaker {
public:
    explicit CRecordMaker(uint32_t seed) : m_random(seed) {}

    int Below(int n) { return static_cast<int>(m_random() % static_cast<uint32_t>(n)); }

    double Double() {
        const double values[] = {0.0,
                                 -0.0,
                                 1e-9,
                                 -1e-9,
                                 9.999999e-10,
                                 -5e-10,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 DBL_MIN,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::signaling_NaN(),
                                 DBL_MAX,
                                 3250.2};
        const int pick = Below(20);
        if (pick < 16) {
            return values[pick];
        }
        if (pick < 18) {
            return (static_cast<double>(m_random()) - 2147483648.0) / 1024.0;
        }
        uint64_t bits = (uint64_t(m_random()) << 32) | m_random();
        if (pick == 19) {
            bits |= 0x7FF0000000000000ull;  // NaN or infinity with any payload and sign
        }
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Empty, short, filling the member less one, or filling it whole without a NUL; bytes after the NUL.
    void Text(char* text, int width) {
        const int shapes[] = {0, 1 + Below(width), width - 1, width};
        const int length = std::min(shapes[Below(4)], width);
        for (int i = 0; i < width; i++) {
            text[i] = static_cast<char>(1 + Below(255));
        }
        if (length < width) {
            text[length] = '\0';
            if (Below(2) == 0) {
                memset(text + length, 0, width - length);
            }
        }
    }

    // Every member random, the padding random too (only a plain-copy field carries it).
    TDepth Record() {
        TDepth record;
        unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
        for (size_t i = 0; i < sizeof record; i++) {
            bytes[i] = static_cast<unsigned char>(Below(3) == 0 ? 0 : m_random());
        }
        for (int i = 0; i < kDescribe.GetMemberCount(); i++) {
            const TMemberDescribe& member = kDescribe.GetMember(i);
            char* at = reinterpret_cast<char*>(&record) + member.StructOffset;
            if (member.MemberType == dravo_vbn::MT_DOUBLE) {
                const double value = Double();
                memcpy(at, &value, sizeof value);
            } else if (member.MemberType == dravo_vbn::MT_INT) {
                const int32_t value = static_cast<int32_t>(m_random());
                memcpy(at, &value, sizeof value);
            } else if (member.Size > 1) {
                Text(at, member.Size);
            }
        }
        const int instrument = Below(6);
        memset(record.InstrumentID, 0, sizeof record.InstrumentID);
        memcpy(record.InstrumentID, kInstruments[instrument], kInstrumentLengths[instrument]);
        return record;
    }

    // A field of the record: its stream form (or its bytes, plain copy), mostly whole, at times cut short
    // or followed by more bytes than the record's.
    std::string Field(const TDepth& record, bool plainCopy) {
        std::string data;
        if (plainCopy) {
            data.assign(reinterpret_cast<const char*>(&record), sizeof record);
        } else {
            data.assign(kDescribe.GetStreamLength(), '\0');
            kDescribe.StructToStream(reinterpret_cast<const char*>(&record), &data[0], false);
        }
        const int shape = Below(10);
        if (shape == 0) {
            data.resize(Below(static_cast<int>(data.size())));
        } else if (shape == 1) {
            data.append(1 + Below(20), '\x5A');
        }
        return dravo_vbn::test::FieldBytes(kDescribe.GetFieldID(), data);
    }

private:
    std::mt19937 m_random;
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
    return std::string(reinterpret_cast<const char*>(stored), sizeof *stored);
}

class DepthRecordPathTest : public testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        mavo_test::InitOnce();
        m_api = new CApiWithStore(m_dir.FlowPath());
        m_adapter = new CKestoMduserApiImpl(m_api);
        m_adapter->RegisterSpi(&m_application);
    }
    void TearDown() override { m_adapter->Release(); }

    mavo_test::CScratchDir m_dir;
    CScribblingMdSpi m_application;
    CApiWithStore* m_api = nullptr;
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
