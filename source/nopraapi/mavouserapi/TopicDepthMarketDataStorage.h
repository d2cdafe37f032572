// Latest depth market data of every instrument per market-data topic: full records are stored as
// they arrive and deltas are rebuilt against them into full records.
#pragma once

#include <cstddef>

#include "datastruct/Storage.h"
#include "nopraapi/mavouserapi/TopicDepthMarketDataField.h"
#include "nopraapi/mavouserapi/TopicInstrumentHash.h"
#include "platform/Types.h"
#include "qrvfield/QrvData.h"

class CTopicDepthMarketDataStorage : public dravo_vbn::CStorage<CTopicDepthMarketDataField> {
public:
    static const int INSTRUMENT_ID_LENGTH = sizeof(CQRVMavoDepthMarketDataField::InstrumentID) - 1;

    // Keyed by topic, then InstrumentID; one record per key. Only the reactor thread uses it.
    CTopicDepthMarketDataStorage();

    // The record of (topic, first 40 characters of instrumentID); null when there is none.
    CTopicDepthMarketDataField* Find(int topic, const char* instrumentID);
    // What Find gives, looked up in the index in the order of topic, then InstrumentID.
    CTopicDepthMarketDataField* FindInIndex(int topic, const char* instrumentID);
    // Stores a normalised copy of record (with its topic) and indexes it. Normalised, member by member:
    // texts cut to their width less one with NUL bytes after, numbers as they are, and doubles strictly
    // between -1e-9 and 1e-9 as 0; bytes outside the members keep their value.
    CTopicDepthMarketDataField* Add(const CTopicDepthMarketDataField& record);
    // Drops every record, from the index and the hash alike.
    void Clear();
    // Copies a full record over the stored one of its instrument and topic (added when missing),
    // normalised; the record given is not changed.
    void Store(const CQRVMavoDepthMarketDataField& record, WORD topic);
    // What Store does with the record decoded from stream, a whole stream form of a depth record, read
    // once and straight into the stored record; returns the stored record.
    const CQRVMavoDepthMarketDataField* StoreStream(const char* stream, WORD topic);
    // Adds a decoded delta byte by byte to the stored record of its instrument and topic (an all-zero
    // record when missing) and returns the rebuilt record.
    const CQRVMavoDepthMarketDataField* ApplyDelta(const CQRVMavoDepthMarketDataField& delta, WORD topic);

    // Every byte of to, padding included, increased by the byte of delta at the same place, modulo
    // 256 and without carry.
    static void AddBytes(CQRVMavoDepthMarketDataField* to, const CQRVMavoDepthMarketDataField* delta);
    // What AddBytes does with two records that do not overlap, for any processor (16-byte blocks) and for
    // processors with AVX2 (32-byte blocks); the results are the same, and AddBytes chooses once which
    // one runs.
    static void AddSeparatePortable(CQRVMavoDepthMarketDataField* to,
                                    const CQRVMavoDepthMarketDataField* delta);
    static void AddSeparateAvx2(CQRVMavoDepthMarketDataField* to, const CQRVMavoDepthMarketDataField* delta);
    // The normalised copy StoreStream makes of a whole stream form into the stored record of its key, for
    // any processor and for processors with AVX2 (the results are the same; StoreStream chooses once which
    // one runs). InstrumentID is left as it is: the record of the key holds it already.
    static void CopyStreamPortable(CQRVMavoDepthMarketDataField* to, const char* stream);
    static void CopyStreamAvx2(CQRVMavoDepthMarketDataField* to, const char* stream);

private:
    static int Compare(void* a, void* b);
    // The record of key, added all zero but for its key when missing. Inline, with the lookup: it runs for
    // every received record, and only the first of an instrument makes the record, out of line.
    CTopicDepthMarketDataField* FindOrAdd(const TTopicInstrumentKey& key);
    __attribute__((noinline)) CTopicDepthMarketDataField* AddEmpty(const TTopicInstrumentKey& key);

    dravo_vbn::CIndex* m_pIndex;
    // The same records as the index, for the lookup per received record. It compares a key with the stored
    // topic and InstrumentID, which every change of a record leaves in the key's form.
    CTopicInstrumentHash m_Hash;
    // Reused by every lookup in the index; only the topic and InstrumentID are compared.
    CTopicDepthMarketDataField m_SearchKey;
};
