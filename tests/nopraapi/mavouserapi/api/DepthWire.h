// Test helpers for depth market data: records packed into their stream form here (numbers big-endian,
// byte by byte), deltas as byte-wise differences of two packed records, and a callback object that
// keeps every depth record it is given.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "qrvprotocol/WireBytes.h"
#include "support/DepthBytes.h"

namespace mavo_test {

using test_support::CopyDepth;
using test_support::DepthDifference;
using test_support::SameBytes;
using test_support::TDepth;

inline TDepth MakeDepth(const char* instrumentID, double lastPrice, int volume, const char* updateTime) {
    TDepth record;
    strcpy(record.InstrumentID, instrumentID);
    strcpy(record.TradingDay, "20240105");
    strcpy(record.UpdateTime, updateTime);
    strcpy(record.ExchangeID, "SHFE");
    record.LastPrice = lastPrice;
    record.BidPrice1 = lastPrice - 5;
    record.AskPrice1 = lastPrice + 5;
    record.Volume = volume;
    record.BidVolume1 = volume / 3;
    record.UpdateMillisec = 500;
    return record;
}

// Stream form: members back to back in their order, texts as they are, numbers big-endian.
inline std::string PackDepth(const TDepth& record) {
    const dravo_vbn::CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
    std::string stream(static_cast<size_t>(describe.GetStreamLength()), '\0');
    const char* bytes = reinterpret_cast<const char*>(&record);
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const dravo_vbn::TMemberDescribe& m = describe.GetMember(i);
        for (int k = 0; k < m.Size; k++) {
            const int from = m.MemberType == dravo_vbn::MT_CHAR ? k : m.Size - 1 - k;
            stream[m.StreamOffset + k] = bytes[m.StructOffset + from];
        }
    }
    return stream;
}

inline int StreamOffsetOf(const char* memberName) {
    const dravo_vbn::CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        if (strcmp(describe.GetMember(i).Name, memberName) == 0) {
            return describe.GetMember(i).StreamOffset;
        }
    }
    return -1;
}

// What the front sends for a change from before to after: the byte-wise difference of the two packed
// records, carrying after's InstrumentID itself.
inline std::string PackedDelta(const TDepth& after, const TDepth& before) {
    const std::string a = PackDepth(after);
    const std::string b = PackDepth(before);
    std::string delta(a.size(), '\0');
    for (size_t i = 0; i < a.size(); i++) {
        delta[i] = static_cast<char>(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    }
    const int at = StreamOffsetOf("InstrumentID");
    delta.replace(at, sizeof after.InstrumentID, after.InstrumentID, sizeof after.InstrumentID);
    return delta;
}

inline std::string DepthField(const std::string& stream) {
    return dravo_vbn::test::FieldBytes(CQRVMavoDepthMarketDataFieldDescribe.GetFieldID(), stream);
}

// Package brackets, depth records and session events in arrival order ("Start 9 17", "Depth cu2403",
// "End 9 17", "FrontConnected"), with a copy of every depth record.
class CDepthSpi : public CMavoQrvcUserSpi {
public:
    explicit CDepthSpi(CEventLog* log) : m_pLog(log) {}
    virtual ~CDepthSpi() {}

    void OnFrontConnected() override { m_pLog->Add("FrontConnected"); }
    void OnFrontDisconnected(int /*reason*/) override { m_pLog->Add("FrontDisconnected"); }
    void OnPackageStart(int topicID, int sequenceNo) override {
        m_pLog->Add("Start " + std::to_string(topicID) + " " + std::to_string(sequenceNo));
    }
    void OnPackageEnd(int topicID, int sequenceNo) override {
        m_pLog->Add("End " + std::to_string(topicID) + " " + std::to_string(sequenceNo));
    }
    void OnRtnDepthMarketData(CQRVMavoDepthMarketDataField* record) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_records.push_back(CopyDepth(*record));
        }
        m_pLog->Add(std::string("Depth ") + record->InstrumentID);
    }

    std::vector<TDepth> Records() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_records;
    }

private:
    CEventLog* m_pLog;
    std::mutex m_lock;
    std::vector<TDepth> m_records;
};

}  // namespace mavo_test
