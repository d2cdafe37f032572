/*
 * Keeps one present depth record per instrument and moves them by fixed arithmetic, so the same
 * calls give the same market every time. The constructor and Set both store through Add, which
 * puts a record in canonical form and indexes it by its instrument ID; Advance takes the
 * instruments in turn and lets Move derive the next state from that instrument's own move count.
 * Nothing here locks, so calls must not overlap. Pointers and references handed out lead into the
 * vector and hold only until a new instrument is added.
 */
#include "testfront/MarketBook.h"

#include <cstdio>

#include "testfront/DepthRecord.h"
#include "testfront/RecordText.h"

namespace kesto_testfront {

namespace {

const double kTick = 0.5;
const double kMultiplier = 10.0;
const int kOpenSeconds = 9 * 3600;
const int kSecondsPerDay = 24 * 3600;

// A quiet market around a price of the instrument's own, before the first trade of the day.
CQRVMavoDepthMarketDataField InitialRecord(const std::string& instrumentId, size_t position,
                                           const std::string& tradingDay) {
    CQRVMavoDepthMarketDataField record;
    SetText(record.TradingDay, tradingDay);
    SetText(record.ActionDay, tradingDay);
    SetText(record.InstrumentID, instrumentId);
    SetText(record.InstrumentName, instrumentId);
    SetText(record.ExchangeID, "KESTO");
    SetText(record.UpdateTime, "09:00:00");
    // Starting prices lie 100 apart: position 0 gets 1000 with limits of about 1100 and 900,
    // position 2 gets 1200.
    const double price = 1000.0 + 100.0 * static_cast<double>(position);
    record.PreSettlementPrice = price;
    record.PreClosePrice = price;
    record.OpenPrice = price;
    record.HighestPrice = price;
    record.LowestPrice = price;
    record.LastPrice = price;
    record.UpperLimitPrice = price * 1.1;
    record.LowerLimitPrice = price * 0.9;
    record.PreOpenInterest = 10000;
    record.OpenInterest = 10000;
    record.BidPrice1 = price - kTick;
    record.BidVolume1 = 10;
    record.AskPrice1 = price + kTick;
    record.AskVolume1 = 10;
    record.BidPrice2 = price - 2 * kTick;
    record.BidVolume2 = 20;
    record.AskPrice2 = price + 2 * kTick;
    record.AskVolume2 = 20;
    return record;
}

// The n-th move of an instrument (n from 1): a price that wanders around the settlement price, a few more
// lots traded, the top of the book around the last price, and half a second on the clock.
void Move(CQRVMavoDepthMarketDataField* record, int64_t n) {
    // The steps for n = 1, 2, 3 are -3, 4 and -10, then repeat; around a settlement price of 1000
    // they give 998.5, 1002 and 995. Each price is computed from the settlement price, not the
    // last one, so it cannot drift away.
    const int step = static_cast<int>((n * 7) % 21) - 10;
    const int lots = 1 + static_cast<int>(n % 5);
    record->LastPrice = record->PreSettlementPrice + kTick * step;
    if (record->LastPrice > record->HighestPrice) {
        record->HighestPrice = record->LastPrice;
    }
    if (record->LastPrice < record->LowestPrice) {
        record->LowestPrice = record->LastPrice;
    }
    record->Volume += lots;
    record->Turnover += record->LastPrice * lots * kMultiplier;
    record->OpenInterest += static_cast<double>(n % 3) - 1.0;
    // Must follow the addition to Volume: lots is at least 1, so a Volume that began at zero is
    // not a zero divisor here.
    record->AvgPrice = record->Turnover / record->Volume / kMultiplier;
    record->BidPrice1 = record->LastPrice - kTick;
    record->BidVolume1 = 1 + static_cast<int>(n % 9);
    record->AskPrice1 = record->LastPrice + kTick;
    record->AskVolume1 = 1 + static_cast<int>((n * 4) % 9);
    // Move 1 shows 09:00:00 and 500 ms, move 2 shows 09:00:01 and 0 ms. The remainder wraps the
    // clock at midnight, which keeps the text at eight characters.
    const unsigned seconds = static_cast<unsigned>((kOpenSeconds + n / 2) % kSecondsPerDay);
    char time[16];
    snprintf(time, sizeof time, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    SetText(record->UpdateTime, time);
    record->UpdateMillisec = static_cast<int>(n % 2) * 500;
    MakeCanonicalDepth(record);
}

}  // namespace

CMarketBook::CMarketBook(const std::vector<std::string>& instrumentIds, const std::string& tradingDay)
    : m_nNext(0) {
    for (const std::string& id : instrumentIds) {
        // The position is the number of instruments so far. A repeated ID replaces its earlier
        // entry and adds none: for "a", "a" the single record ends up priced at 1100.
        Add(InitialRecord(id, m_Instruments.size(), tradingDay));
    }
}

void CMarketBook::Add(const CQRVMavoDepthMarketDataField& record) {
    // Works on a copy, with the move count back at 0 even when it replaces a known instrument,
    // which keeps its place in the turn.
    TInstrument instrument{record, 0};
    MakeCanonicalDepth(&instrument.record);
    const std::string key = TextOf(instrument.record.InstrumentID);
    auto found = m_Index.find(key);
    if (found != m_Index.end()) {
        m_Instruments[found->second] = instrument;
        return;
    }
    m_Index.emplace(key, m_Instruments.size());
    m_Instruments.push_back(instrument);
}

const CQRVMavoDepthMarketDataField* CMarketBook::Find(const std::string& instrumentId) const {
    auto found = m_Index.find(instrumentId);
    return found == m_Index.end() ? nullptr : &m_Instruments[found->second].record;
}

const CQRVMavoDepthMarketDataField& CMarketBook::Advance() {
    // The book must not be empty: there would be no element to take, and the remainder below would
    // divide by zero.
    TInstrument& instrument = m_Instruments[m_nNext];
    m_nNext = (m_nNext + 1) % m_Instruments.size();
    Move(&instrument.record, ++instrument.updates);
    return instrument.record;
}

const CQRVMavoDepthMarketDataField& CMarketBook::Set(const CQRVMavoDepthMarketDataField& record) {
    Add(record);
    // Dereferenced unchecked, because Add has just stored this ID; that relies on the canonical
    // form leaving the ID's text unchanged.
    return *Find(TextOf(record.InstrumentID));
}

}  // namespace kesto_testfront
