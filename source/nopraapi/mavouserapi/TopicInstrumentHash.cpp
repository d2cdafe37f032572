#include "nopraapi/mavouserapi/TopicInstrumentHash.h"

#include <cstring>

#include "platform/FixedText.h"

namespace {

const size_t INITIAL_SLOTS = 1024;
const int INSTRUMENT_CHARACTERS = TTopicInstrumentKey::INSTRUMENT_WORDS * 8;

}  // namespace

TTopicInstrumentKey TTopicInstrumentKey::FromMember(WORD topic, const char* instrumentID) {
    TTopicInstrumentKey key;
    dravo_vbn::CopyFixedText<INSTRUMENT_CHARACTERS, INSTRUMENT_CHARACTERS>(
        reinterpret_cast<char*>(key.Instrument), instrumentID);
    key.Topic = topic;
    return key;
}

TTopicInstrumentKey TTopicInstrumentKey::FromText(WORD topic, const char* instrumentID) {
    TTopicInstrumentKey key = {};
    if (instrumentID != nullptr) {
        memcpy(key.Instrument, instrumentID, strnlen(instrumentID, INSTRUMENT_CHARACTERS));
    }
    key.Topic = topic;
    return key;
}

bool TTopicInstrumentKey::operator==(const TTopicInstrumentKey& other) const {
    uint64_t differ = Topic ^ other.Topic;
    for (int i = 0; i < INSTRUMENT_WORDS; i++) {
        differ |= Instrument[i] ^ other.Instrument[i];
    }
    return differ == 0;
}

uint64_t TTopicInstrumentKey::Hash() const {
    uint64_t hash = Topic * 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < INSTRUMENT_WORDS; i++) {
        hash = (hash ^ Instrument[i]) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    return hash;
}

CTopicInstrumentHash::CTopicInstrumentHash() : m_Slots(INITIAL_SLOTS), m_nCount(0) {}

size_t CTopicInstrumentHash::SlotOf(const TTopicInstrumentKey& key) const {
    const size_t mask = m_Slots.size() - 1;
    size_t i = static_cast<size_t>(key.Hash()) & mask;
    while (m_Slots[i].Record != nullptr && !(m_Slots[i].Key == key)) {
        i = (i + 1) & mask;
    }
    return i;
}

CTopicDepthMarketDataField* CTopicInstrumentHash::Find(const TTopicInstrumentKey& key) const {
    return m_Slots[SlotOf(key)].Record;
}

void CTopicInstrumentHash::Insert(const TTopicInstrumentKey& key, CTopicDepthMarketDataField* record) {
    if ((m_nCount + 1) * 2 > m_Slots.size()) {
        Grow();
    }
    TSlot& slot = m_Slots[SlotOf(key)];
    if (slot.Record != nullptr) {
        return;
    }
    slot.Key = key;
    slot.Record = record;
    m_nCount++;
}

void CTopicInstrumentHash::Grow() {
    std::vector<TSlot> old(m_Slots.size() * 2);
    old.swap(m_Slots);
    for (const TSlot& slot : old) {
        if (slot.Record != nullptr) {
            m_Slots[SlotOf(slot.Key)] = slot;
        }
    }
}

void CTopicInstrumentHash::Clear() {
    std::vector<TSlot>(INITIAL_SLOTS).swap(m_Slots);
    m_nCount = 0;
}
