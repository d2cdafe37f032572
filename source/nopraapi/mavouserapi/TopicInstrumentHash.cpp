#include "nopraapi/mavouserapi/TopicInstrumentHash.h"

#include <cstring>

namespace {

const size_t INITIAL_SLOTS = 1024;

}  // namespace

TTopicInstrumentKey TTopicInstrumentKey::FromText(WORD topic, const char* instrumentID) {
    TTopicInstrumentKey key = {};
    if (instrumentID != nullptr) {
        memcpy(key.Instrument, instrumentID,
               strnlen(instrumentID, TTopicInstrumentKey::INSTRUMENT_CHARACTERS));
    }
    key.Topic = topic;
    return key;
}

CTopicInstrumentHash::CTopicInstrumentHash()
    : m_Slots(INITIAL_SLOTS), m_nMask(INITIAL_SLOTS - 1), m_nCount(0) {}

void CTopicInstrumentHash::Insert(const TTopicInstrumentKey& key, CTopicDepthMarketDataField* record) {
    if ((m_nCount + 1) * 2 > m_Slots.size()) {
        Grow();
    }
    const uint64_t hash = key.Hash();
    TSlot& slot = m_Slots[SlotOf(key, hash)];
    if (slot.Record != nullptr) {
        return;
    }
    slot.Record = record;
    slot.Hash = hash;
    m_nCount++;
}

void CTopicInstrumentHash::Grow() {
    std::vector<TSlot> old(m_Slots.size() * 2);
    old.swap(m_Slots);
    m_nMask = m_Slots.size() - 1;
    for (const TSlot& slot : old) {
        if (slot.Record != nullptr) {
            size_t i = static_cast<size_t>(slot.Hash) & m_nMask;
            while (m_Slots[i].Record != nullptr) {
                i = (i + 1) & m_nMask;
            }
            m_Slots[i] = slot;
        }
    }
}

void CTopicInstrumentHash::Clear() {
    // Nothing is ever removed but by this: an empty table of the first size is as a new one, and a
    // connection that ends with nothing stored costs no new table.
    if (m_nCount == 0 && m_Slots.size() == INITIAL_SLOTS) {
        return;
    }
    std::vector<TSlot>(INITIAL_SLOTS).swap(m_Slots);
    m_nMask = INITIAL_SLOTS - 1;
    m_nCount = 0;
}
