#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"

#include <cstdint>
#include <cstring>

using dravo_vbn::CFieldDescribe;
using dravo_vbn::CIndex;
using dravo_vbn::MT_CHAR;
using dravo_vbn::MT_DOUBLE;
using dravo_vbn::TMemberDescribe;

namespace {

const int RECORD_SIZE = sizeof(CQRVMavoDepthMarketDataField);
const int BLOCK_SIZE = 16;
// Nine rounds of 64 bytes go by blocks, the last 24 bytes one at a time.
const int BLOCKED_BYTES = RECORD_SIZE / 64 * 64;
const double ZERO_BAND = 1e-9;

typedef uint8_t TByteBlock __attribute__((vector_size(BLOCK_SIZE)));

bool IsText(const TMemberDescribe& member) {
    return member.MemberType == MT_CHAR && member.Size > 1;
}

void SetInstrumentID(CQRVMavoDepthMarketDataField* record, const char* instrumentID) {
    memset(record->InstrumentID, 0, sizeof record->InstrumentID);
    if (instrumentID != nullptr) {
        memcpy(record->InstrumentID, instrumentID,
               strnlen(instrumentID, CTopicDepthMarketDataStorage::INSTRUMENT_ID_LENGTH));
    }
}

}  // namespace

CTopicDepthMarketDataStorage::CTopicDepthMarketDataStorage()
    : m_pIndex(AddIndex(std::unique_ptr<CIndex>(new CIndex(Compare)))) {}

int CTopicDepthMarketDataStorage::Compare(void* a, void* b) {
    const CTopicDepthMarketDataField* left = static_cast<const CTopicDepthMarketDataField*>(a);
    const CTopicDepthMarketDataField* right = static_cast<const CTopicDepthMarketDataField*>(b);
    if (left->TopicID != right->TopicID) {
        return left->TopicID < right->TopicID ? -1 : 1;
    }
    int order = strncmp(left->Depth.InstrumentID, right->Depth.InstrumentID, sizeof left->Depth.InstrumentID);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

CTopicDepthMarketDataField* CTopicDepthMarketDataStorage::Find(int topic, const char* instrumentID) {
    SetInstrumentID(&m_SearchKey.Depth, instrumentID);
    m_SearchKey.TopicID = static_cast<WORD>(topic);
    dravo_vbn::CIndexNode* node = m_pIndex->SearchFirst(&m_SearchKey);
    return node != nullptr ? static_cast<CTopicDepthMarketDataField*>(node->object) : nullptr;
}

CTopicDepthMarketDataField* CTopicDepthMarketDataStorage::Add(const CTopicDepthMarketDataField& record) {
    CTopicDepthMarketDataField copy;
    CopyNormalised(&copy.Depth, record.Depth);
    copy.TopicID = record.TopicID;
    return CStorage::Add(copy);
}

void CTopicDepthMarketDataStorage::Store(const CQRVMavoDepthMarketDataField& record, WORD topic) {
    CTopicDepthMarketDataField* stored = Find(topic, record.InstrumentID);
    if (stored == nullptr) {
        CTopicDepthMarketDataField empty;
        SetInstrumentID(&empty.Depth, record.InstrumentID);
        empty.TopicID = topic;
        stored = Add(empty);
    }
    CopyNormalised(&stored->Depth, record);
}

const CQRVMavoDepthMarketDataField* CTopicDepthMarketDataStorage::ApplyDelta(
    const CQRVMavoDepthMarketDataField& delta, WORD topic) {
    char key[INSTRUMENT_ID_LENGTH + 1] = {};
    memcpy(key, delta.InstrumentID, strnlen(delta.InstrumentID, INSTRUMENT_ID_LENGTH));
    CTopicDepthMarketDataField* stored = Find(topic, key);
    if (stored == nullptr) {
        CTopicDepthMarketDataField empty;
        SetInstrumentID(&empty.Depth, key);
        empty.TopicID = topic;
        stored = Add(empty);
    }
    CQRVMavoDepthMarketDataField* depth = &stored->Depth;
    AddBytes(depth, &delta);
    // A delta that leaves a text without its NUL would let the application read past the member; a
    // well-formed delta always leaves one, and is kept byte for byte.
    const CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
    char* bytes = reinterpret_cast<char*>(depth);
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDescribe& member = describe.GetMember(i);
        char* text = bytes + member.StructOffset;
        if (IsText(member) && memchr(text, 0, member.Size) == nullptr) {
            text[member.Size - 1] = '\0';
        }
    }
    SetInstrumentID(depth, key);
    stored->TopicID = topic;
    return depth;
}

void CTopicDepthMarketDataStorage::AddBytes(CQRVMavoDepthMarketDataField* to,
                                            const CQRVMavoDepthMarketDataField* delta) {
    uint8_t* target = reinterpret_cast<uint8_t*>(to);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(delta);
    uintptr_t t = reinterpret_cast<uintptr_t>(target);
    uintptr_t s = reinterpret_cast<uintptr_t>(source);
    int i = 0;
    if (t + RECORD_SIZE <= s || s + RECORD_SIZE <= t) {
        for (; i < BLOCKED_BYTES; i += BLOCK_SIZE) {
            TByteBlock sum;
            TByteBlock add;
            memcpy(&sum, target + i, BLOCK_SIZE);
            memcpy(&add, source + i, BLOCK_SIZE);
            sum += add;
            memcpy(target + i, &sum, BLOCK_SIZE);
        }
    }
    for (; i < RECORD_SIZE; i++) {
        target[i] = static_cast<uint8_t>(target[i] + source[i]);
    }
}

void CTopicDepthMarketDataStorage::CopyNormalised(CQRVMavoDepthMarketDataField* to,
                                                  const CQRVMavoDepthMarketDataField& from) {
    const CFieldDescribe& describe = CQRVMavoDepthMarketDataFieldDescribe;
    char* target = reinterpret_cast<char*>(to);
    const char* source = reinterpret_cast<const char*>(&from);
    for (int i = 0; i < describe.GetMemberCount(); i++) {
        const TMemberDescribe& member = describe.GetMember(i);
        char* t = target + member.StructOffset;
        const char* s = source + member.StructOffset;
        if (IsText(member)) {
            strncpy(t, s, member.Size - 1);
            t[member.Size - 1] = '\0';
        } else if (member.MemberType == MT_DOUBLE) {
            double value;
            memcpy(&value, s, sizeof value);
            if (value > -ZERO_BAND && value < ZERO_BAND) {
                value = 0;
            }
            memcpy(t, &value, sizeof value);
        } else {
            memcpy(t, s, member.Size);
        }
    }
}
