// Open-addressing hash from (topic, InstrumentID) to a stored depth record, for the per-record lookup.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

struct CTopicDepthMarketDataField;

// A topic and the first 40 characters of an InstrumentID, NUL bytes after them: equal keys, equal bytes.
struct TTopicInstrumentKey {
    static const int INSTRUMENT_WORDS = 5;

    uint64_t Instrument[INSTRUMENT_WORDS];
    uint64_t Topic;

    // From a member of at least 40 bytes, read a word at a time and no further than 40 bytes.
    static TTopicInstrumentKey FromMember(WORD topic, const char* instrumentID);
    // From any text, read up to its NUL or its 40th character.
    static TTopicInstrumentKey FromText(WORD topic, const char* instrumentID);

    uint64_t Hash() const;
};

class CTopicInstrumentHash {
public:
    CTopicInstrumentHash();

    // The record entered under key; null when there is none.
    CTopicDepthMarketDataField* Find(const TTopicInstrumentKey& key) const;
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

    // The slot of key, or the free slot where it would go.
    size_t SlotOf(const TTopicInstrumentKey& key, uint64_t hash) const;
    void Grow();

    // A power of two, never more than half full, so a probe always ends at a free slot.
    std::vector<TSlot> m_Slots;
    size_t m_nMask;
    size_t m_nCount;
};
