#include "nopraapi/mavouserapi/TopicInstrumentHash.h"

#include <cstring>

#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"
#include "platform/FixedText.h"

namespace {

const size_t INITIAL_SLOTS = 1024;
const int INSTRUMENT_CHARACTERS = TTopicInstrumentKey::INSTRUMENT_WORDS * 8;

bool IsKeyOf(const CTopicDepthMarketDataField& record, const TTopicInstrumentKey& key) {
    static_assert(sizeof key.Instrument < sizeof record.Depth.InstrumentID, "the key lies within the member");
    return record.TopicID == key.Topic &&
           memcmp(record.Depth.InstrumentID, key.Instrument, sizeof key.Instrument) == 0;
}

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

uint64_t TTopicInstrumentKey::Hash() const {
    // Independent products, so the words are mixed side by side rather than one after the other.
    static const uint64_t FACTORS[INSTRUMENT_WORDS + 1] = {
        0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
        0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull,
    };
    uint64_t hash = Topic * FACTORS[INSTRUMENT_WORDS];
    for (int i = 0; i < INSTRUMENT_WORDS; i++) {
        hash ^= Instrument[i] * FACTORS[i];
    }
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ull;
    return hash ^ (hash >> 32);
}

CTopicInstrumentHash::CTopicInstrumentHash()
    : m_Slots(INITIAL_SLOTS), m_nMask(INITIAL_SLOTS - 1), m_nCount(0) {}

size_t CTopicInstrumentHash::SlotOf(const TTopicInstrumentKey& key, uint64_t hash) const {
    size_t i = static_cast<size_t>(hash) & m_nMask;
    while (m_Slots[i].Record != nullptr && !(m_Slots[i].Hash == hash && IsKeyOf(*m_Slots[i].Record, key))) {
        i = (i + 1) & m_nMask;
    }
    return i;
}

CTopicDepthMarketDataField* CTopicInstrumentHash::Find(const TTopicInstrumentKey& key) const {
    return m_Slots[SlotOf(key, key.Hash())].Record;
}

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
    std::vector<TSlot>(INITIAL_SLOTS).swap(m_Slots);
    m_nMask = INITIAL_SLOTS - 1;
    m_nCount = 0;
}
