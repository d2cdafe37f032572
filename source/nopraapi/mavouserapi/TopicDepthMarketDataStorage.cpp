#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/FixedText.h"
#include "platform/Processor.h"
#include "qrvfield/QrvFieldDecode.h"

using dravo_vbn::CIndex;

namespace {

constexpr size_t RECORD_SIZE = sizeof(CQRVMavoDepthMarketDataField);
constexpr double ZERO_BAND = 1e-9;

// The bytes of target from Offset on increased by those of source, in blocks of Width bytes while they fit,
// then in halves of it down to one byte. Inline always, so that a record's addition is straight-line code
// of fixed loads, adds and stores and nothing else: it is bound by its loads and stores, and the loops and
// checks around them cost a delta as much again.
template <size_t Offset, size_t Width>
__attribute__((always_inline)) inline void AddBlocksFrom(uint8_t* __restrict target,
                                                         const uint8_t* __restrict source) {
    if constexpr (Offset + Width <= RECORD_SIZE) {
        typedef uint8_t TBlock __attribute__((vector_size(Width)));
        TBlock sum;
        TBlock add;
        memcpy(&sum, target + Offset, sizeof sum);
        memcpy(&add, source + Offset, sizeof add);
        sum += add;
        memcpy(target + Offset, &sum, sizeof sum);
        AddBlocksFrom<Offset + Width, Width>(target, source);
    } else if constexpr (Width > 1 && Offset < RECORD_SIZE) {
        AddBlocksFrom<Offset, Width / 2>(target, source);
    }
}

// AddBytes of records that do not overlap.
void AddSeparate(CQRVMavoDepthMarketDataField* to, const CQRVMavoDepthMarketDataField* delta) {
    if (dravo_vbn::kProcessorHasAvx2) {
        CTopicDepthMarketDataStorage::AddSeparateAvx2(to, delta);
    } else {
        CTopicDepthMarketDataStorage::AddSeparatePortable(to, delta);
    }
}

void SetInstrumentID(CQRVMavoDepthMarketDataField* record, const TTopicInstrumentKey& key) {
    static_assert(sizeof key.Instrument == CTopicDepthMarketDataStorage::INSTRUMENT_ID_LENGTH,
                  "the key holds the whole stored InstrumentID");
    memcpy(record->InstrumentID, key.Instrument, sizeof key.Instrument);
    memset(record->InstrumentID + sizeof key.Instrument, 0,
           sizeof record->InstrumentID - sizeof key.Instrument);
}

template <size_t N>
void TerminateText(char (&text)[N]) {
    if (text[N - 1] != '\0' && memchr(text, 0, N - 1) == nullptr) {
        text[N - 1] = '\0';
    }
}

// Without a branch: the bits of value kept, or all cleared (+0), by a mask. With the sign shifted out,
// the bits order as the magnitudes do, and a NaN's above every number: it stays as it is.
__attribute__((always_inline)) inline double Normalised(double value) {
    constexpr uint64_t kBandBits = __builtin_bit_cast(uint64_t, ZERO_BAND) << 1;
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    bits &= (bits << 1) < kBandBits ? 0 : ~uint64_t(0);
    memcpy(&value, &bits, sizeof value);
    return value;
}

// The normalised copy of one member. Inline always, so the copy of a record is straight-line code with every
// width known: a text to N - 1 characters and NUL bytes after, as strncpy with the last byte cleared.
template <size_t N>
__attribute__((always_inline)) inline void CopyNormalised(char (&to)[N], const char* from) {
    dravo_vbn::CopyFixedText<N - 1, N>(to, from);
}
__attribute__((always_inline)) inline void CopyNormalised(char& to, char from) {
    to = from;
}
__attribute__((always_inline)) inline void CopyNormalised(int32_t& to, int32_t from) {
    to = from;
}
__attribute__((always_inline)) inline void CopyNormalised(double& to, double from) {
    to = Normalised(from);
}

// The members of a record in memory.
template <class T>
struct TRecordSource {
    const T& Record;
    template <class TMember>
    const TMember& Get(TMember T::*member, size_t /*streamOffset*/) const {
        return Record.*member;
    }
};

// The members of a record's whole stream form, decoded as they are read.
struct TStreamSource {
    const char* Stream;
    template <class TMember, class T>
    auto Get(TMember T::* /*member*/, size_t streamOffset) const {
        return qrv_stream::Value<TMember>(Stream + streamOffset);
    }
};

#define QRV_TERMINATE_CHAR(text)
#define QRV_TERMINATE_TEXT(text) TerminateText(text)
#define QRV_TERMINATE_INT(text)
#define QRV_TERMINATE_DOUBLE(text)

#define QRV_IS_TEXT_CHAR false
#define QRV_IS_TEXT_TEXT true
#define QRV_IS_TEXT_INT false
#define QRV_IS_TEXT_DOUBLE false

// The text members of T, or every other member, as the definitions give them: only the block of T's own
// definition is kept.
template <bool Texts, size_t Kept, class T, class TSource>
__attribute__((always_inline)) inline void CopyMembersOfKind(T* to, const TSource& from) {
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) \
    if constexpr (std::is_same<T, type>::value) {
#define QRV_MEMBER(type, name, kind, width, secrecy, initial)                              \
    if constexpr (QRV_IS_TEXT_##kind == Texts && offsetof(type, name) != Kept) {           \
        CopyNormalised(to->name, from.Get(&type::name, offsetof(qrv_stream::type, name))); \
    }
#define QRV_FIELD_END(type) }
#include "qrvfield/QrvData.def"
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END
}

// The numbers first, then the texts: without the texts' branches between them the numbers are one block
// of straight-line code, which a copy compiled for vector registers takes several at a time. Inline
// always, so that such a copy runs on them whole. The member at offset Kept, if any, is left as it is.
template <size_t Kept = SIZE_MAX, class T, class TSource>
__attribute__((always_inline)) inline void CopyMembersNormalised(T* to, const TSource& from) {
    CopyMembersOfKind<false, Kept>(to, from);
    CopyMembersOfKind<true, Kept>(to, from);
}

// The stored record of a key holds its InstrumentID already as a copy of the received one makes it: the
// key's characters and NUL bytes.
constexpr size_t kKeyMember = offsetof(CQRVMavoDepthMarketDataField, InstrumentID);

// Every text member of T ends in a NUL within its width; a text that has one is left as it is.
template <class T>
void TerminateTexts(T* record) {
#define QRV_FIELD_BEGIN(type, fieldId, description, structSize, streamLength) \
    if constexpr (std::is_same<T, type>::value) {
#define QRV_MEMBER(type, name, kind, width, secrecy, initial) QRV_TERMINATE_##kind(record->name);
#define QRV_FIELD_END(type) }
#include "qrvfield/QrvData.def"
#undef QRV_FIELD_BEGIN
#undef QRV_MEMBER
#undef QRV_FIELD_END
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
    return m_Hash.Find(TTopicInstrumentKey::FromText(static_cast<WORD>(topic), instrumentID));
}

CTopicDepthMarketDataField* CTopicDepthMarketDataStorage::FindInIndex(int topic, const char* instrumentID) {
    SetInstrumentID(&m_SearchKey.Depth,
                    TTopicInstrumentKey::FromText(static_cast<WORD>(topic), instrumentID));
    m_SearchKey.TopicID = static_cast<WORD>(topic);
    dravo_vbn::CIndexNode* node = m_pIndex->SearchFirst(&m_SearchKey);
    return node != nullptr ? static_cast<CTopicDepthMarketDataField*>(node->object) : nullptr;
}

CTopicDepthMarketDataField* CTopicDepthMarketDataStorage::Add(const CTopicDepthMarketDataField& record) {
    CTopicDepthMarketDataField copy;
    CopyMembersNormalised(&copy.Depth, TRecordSource<CQRVMavoDepthMarketDataField>{record.Depth});
    copy.TopicID = record.TopicID;
    CTopicDepthMarketDataField* stored = CStorage::Add(copy);
    m_Hash.Insert(TTopicInstrumentKey::FromMember(stored->TopicID, stored->Depth.InstrumentID), stored);
    return stored;
}

void CTopicDepthMarketDataStorage::Clear() {
    CStorage::Clear();
    m_Hash.Clear();
}

inline CTopicDepthMarketDataField* CTopicDepthMarketDataStorage::FindOrAdd(const TTopicInstrumentKey& key) {
    CTopicDepthMarketDataField* stored = m_Hash.Find(key);
    return stored != nullptr ? stored : AddEmpty(key);
}

CTopicDepthMarketDataField* CTopicDepthMarketDataStorage::AddEmpty(const TTopicInstrumentKey& key) {
    CTopicDepthMarketDataField empty;
    SetInstrumentID(&empty.Depth, key);
    empty.TopicID = static_cast<WORD>(key.Topic);
    return Add(empty);
}

void CTopicDepthMarketDataStorage::Store(const CQRVMavoDepthMarketDataField& record, WORD topic) {
    CopyMembersNormalised(&FindOrAdd(TTopicInstrumentKey::FromMember(topic, record.InstrumentID))->Depth,
                          TRecordSource<CQRVMavoDepthMarketDataField>{record});
}

const CQRVMavoDepthMarketDataField* CTopicDepthMarketDataStorage::StoreStream(const char* stream,
                                                                              WORD topic) {
    typedef TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::TStream TStream;
    CQRVMavoDepthMarketDataField* stored =
        &FindOrAdd(TTopicInstrumentKey::FromMember(topic, stream + offsetof(TStream, InstrumentID)))->Depth;
    if (dravo_vbn::kProcessorHasAvx2) {
        CopyStreamAvx2(stored, stream);
    } else {
        CopyStreamPortable(stored, stream);
    }
    return stored;
}

void CTopicDepthMarketDataStorage::CopyStreamPortable(CQRVMavoDepthMarketDataField* __restrict to,
                                                      const char* __restrict stream) {
    CopyMembersNormalised<kKeyMember>(to, TStreamSource{stream});
}

// With the vector registers of AVX2 the compiler takes the runs of doubles four at a time.
__attribute__((target("avx2"))) void CTopicDepthMarketDataStorage::CopyStreamAvx2(
    CQRVMavoDepthMarketDataField* __restrict to, const char* __restrict stream) {
    CopyMembersNormalised<kKeyMember>(to, TStreamSource{stream});
}

const CQRVMavoDepthMarketDataField* CTopicDepthMarketDataStorage::ApplyDelta(
    const CQRVMavoDepthMarketDataField& delta, WORD topic) {
    const TTopicInstrumentKey key = TTopicInstrumentKey::FromMember(topic, delta.InstrumentID);
    CQRVMavoDepthMarketDataField* depth = &FindOrAdd(key)->Depth;
    AddSeparate(depth, &delta);
    // A delta that leaves a text without its NUL would let the application read past the member; a
    // well-formed delta always leaves one, and is kept byte for byte.
    TerminateTexts(depth);
    SetInstrumentID(depth, key);
    return depth;
}

void CTopicDepthMarketDataStorage::AddBytes(CQRVMavoDepthMarketDataField* to,
                                            const CQRVMavoDepthMarketDataField* delta) {
    uint8_t* target = reinterpret_cast<uint8_t*>(to);
    const uint8_t* source = reinterpret_cast<const uint8_t*>(delta);
    const uintptr_t t = reinterpret_cast<uintptr_t>(target);
    const uintptr_t s = reinterpret_cast<uintptr_t>(source);
    if (t + RECORD_SIZE <= s || s + RECORD_SIZE <= t) {
        AddSeparate(to, delta);
        return;
    }
    // Overlapping records: a byte at a time.
    for (size_t i = 0; i < RECORD_SIZE; i++) {
        target[i] = static_cast<uint8_t>(target[i] + source[i]);
    }
}

void CTopicDepthMarketDataStorage::AddSeparatePortable(CQRVMavoDepthMarketDataField* __restrict to,
                                                       const CQRVMavoDepthMarketDataField* __restrict delta) {
    AddBlocksFrom<0, 16>(reinterpret_cast<uint8_t*>(to), reinterpret_cast<const uint8_t*>(delta));
}

__attribute__((target("avx2"))) void CTopicDepthMarketDataStorage::AddSeparateAvx2(
    CQRVMavoDepthMarketDataField* __restrict to, const CQRVMavoDepthMarketDataField* __restrict delta) {
    AddBlocksFrom<0, 32>(reinterpret_cast<uint8_t*>(to), reinterpret_cast<const uint8_t*>(delta));
}
