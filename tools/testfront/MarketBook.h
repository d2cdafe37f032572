// The test market: the present depth record of every instrument, and the rule that moves them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrvfield/QrvData.h"

namespace kesto_testfront {

class CMarketBook {
public:
    CMarketBook(const std::vector<std::string>& instrumentIds, const std::string& tradingDay);

    bool IsEmpty() const { return m_Instruments.empty(); }
    // Null for an unknown instrument.
    const CQRVMavoDepthMarketDataField* Find(const std::string& instrumentId) const;
    // Moves the next instrument in turn and returns its new state.
    const CQRVMavoDepthMarketDataField& Advance();
    // Replaces the instrument's state (adding it when new) and returns the stored form.
    const CQRVMavoDepthMarketDataField& Set(const CQRVMavoDepthMarketDataField& record);

private:
    struct TInstrument {
        CQRVMavoDepthMarketDataField record;
        int64_t updates;  // moves since the state was made or set
    };

    void Add(const CQRVMavoDepthMarketDataField& record);

    std::vector<TInstrument> m_Instruments;
    std::unordered_map<std::string, size_t> m_Index;
    size_t m_nNext;
};

}  // namespace kesto_testfront
