// Open-addressing hash from (topic, InstrumentID) to a stored depth record, for the per-record lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "nopraapi/mavouserapi/TopicDepthMarketDataField.h"
#include "platform/FixedText.h"
#include "platform/Types.h"

// A topic and the first 40 characters of an InstrumentID, NUL bytes after them: equal keys, equal bytes.
struct TTopicInstrumentKey {
    static const int INSTRUMENT_WORDS = 5;
    static const size_t INSTRUMENT_CHARACTERS = INSTRUMENT_WORDS * sizeof(uint64_t);

    uint64_t Instrument[INSTRUMENT_WORDS];
    uint64_t Topic;

    // From a member of at least 40 bytes, read a word at a time and no further than 40 bytes. Inline: it
    // runs for every received record.
    static TTopicInstrumentKey FromMember(WORD topic, const char* instrumentID) {
        TTopicInstrumentKey key;
        dravo_vbn::CopyFixedText<INSTRUMENT_CHARACTERS, INSTRUMENT_CHARACTERS>(
            reinterpret_cast<char*>(key.Instrument), instrumentID);
        key.Topic = topic;
        return key;
    }
    // From any text, read up to its NUL or its 40th character.
    static TTopicInstrumentKey FromText(WORD topic, const char* instrumentID);

    uint64_t Hash() const {
        // Independent products, so the words are mixed side by side rather than one after the other.
        const uint64_t factors[INSTRUMENT_WORDS + 1] = {
            0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
            0xD6E8FEB86659FD93ull, 0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull,
        };
        uint64_t hash = Topic * factors[INSTRUMENT_WORDS];
        for (int i = 0; i < INSTRUMENT_WORDS; i++) {
            hash ^= Instrument[i] * factors[i];
        }
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        return hash ^ (hash >> 32);
    }
};

class CTopicInstrumentHash {
public:
    CTopicInstrumentHash();

    // The record entered under key; null when there is none. Inline, with the probe: it runs for every
    // received record.
    CTopicDepthMarketDataField* Find(const TTopicInstrumentKey& key) const {
        return m_Slots[SlotOf(key, key.Hash())].Record;
    }
    // Enters record, whose topic and InstrumentID make key; a key already present keeps its earlier
    // record, as the index finds it.
    void Insert(const TTopicInstrumentKey& key, CTopicDepthMarketDataField* record);
    void Clear();

private:
    // The key is the record's own: its topic and the 40 bytes of InstrumentID before the last, which the
    // store keeps in the key's form (characters, then NUL bytes). Small slots keep the table in cache.
    struct TSlot {
        uint64_t Hash;
        CTopicDepthMarketDataField* Record;  // null: free
    };

    static bool IsKeyOf(const CTopicDepthMarketDataField& record, const TTopicInstrumentKey& key) {
        static_assert(sizeof key.Instrument < sizeof record.Depth.InstrumentID,
                      "the key lies within the member");
        return record.TopicID == key.Topic &&
               memcmp(record.Depth.InstrumentID, key.Instrument, sizeof key.Instrument) == 0;
    }
    // The slot of key, or the free slot where it would go.
    size_t SlotOf(const TTopicInstrumentKey& key, uint64_t hash) const {
        size_t i = static_cast<size_t>(hash) & m_nMask;
        while (m_Slots[i].Record != nullptr &&
               !(m_Slots[i].Hash == hash && IsKeyOf(*m_Slots[i].Record, key))) {
            i = (i + 1) & m_nMask;
        }
        return i;
    }
    void Grow();

    // A power of two, never more than half full, so a probe always ends at a free slot.
    std::vector<TSlot> m_Slots;
    size_t m_nMask;
    size_t m_nCount;
};
