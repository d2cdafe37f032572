// Cost per record of the market-data path after the framing: a depth record decoded from its tagged stream
// form (through its descriptor and straight-line), stored, a delta decoded and applied, and the adapter's
// conversion, next to a plain copy of the 600-byte record as the floor. Each iteration handles one record;
// the figure shown per iteration is nanoseconds per record. Before the figures it prints the memory a store
// of 10,000 instruments takes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "datastruct/FieldHeader.h"
#include "datastruct/FieldIterator.h"
#include "mdapi/KestoMdFieldConvert.h"
#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"
#include "qrvfield/QrvFieldCatalogue.h"
#include "qrvfield/QrvFieldDecode.h"

namespace {

typedef CQRVMavoDepthMarketDataField TDepth;

// Instruments cycled through, as a busy topic carries them.
const int kInstruments = 500;
// The instruments of a whole market, for the memory figure.
const int kMarketInstruments = 10000;
const WORD kTopic = 9;

TDepth MakeDepth(int instrument, int tick) {
    TDepth record;
    snprintf(record.InstrumentID, sizeof record.InstrumentID, "in%04d", instrument);
    strcpy(record.TradingDay, "20240105");
    const unsigned seconds = static_cast<unsigned>(tick) % 3600u;
    snprintf(record.UpdateTime, sizeof record.UpdateTime, "09:%02u:%02u", seconds / 60, seconds % 60);
    strcpy(record.ExchangeID, "SHFE");
    record.LastPrice = 1000.0 + instrument + tick * 0.5;
    record.BidPrice1 = record.LastPrice - 1;
    record.AskPrice1 = record.LastPrice + 1;
    record.Volume = 100 + tick;
    record.BidVolume1 = 3 + tick % 7;
    record.AskVolume1 = 5 + tick % 11;
    record.UpdateMillisec = (tick * 500) % 1000;
    return record;
}

std::string Stream(const TDepth& record) {
    std::string stream(CQRVMavoDepthMarketDataFieldDescribe.GetStreamLength(), '\0');
    CQRVMavoDepthMarketDataFieldDescribe.StructToStream(reinterpret_cast<const char*>(&record), &stream[0],
                                                        false);
    return stream;
}

// The delta stream from one record to the next: byte-wise differences with the instrument itself.
std::string DeltaStream(const TDepth& after, const TDepth& before) {
    std::string a = Stream(after);
    const std::string b = Stream(before);
    for (size_t i = 0; i < a.size(); i++) {
        a[i] = static_cast<char>(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    }
    for (int i = 0; i < CQRVMavoDepthMarketDataFieldDescribe.GetMemberCount(); i++) {
        const dravo_vbn::TMemberDescribe& m = CQRVMavoDepthMarketDataFieldDescribe.GetMember(i);
        if (strcmp(m.Name, "InstrumentID") == 0) {
            memcpy(&a[m.StreamOffset], after.InstrumentID, m.Size);
        }
    }
    return a;
}

// A stream behind its field header, as a package carries it.
std::string Tagged(const std::string& stream) {
    std::string field(dravo_vbn::TFieldHeader::WIRE_LENGTH, '\0');
    dravo_vbn::TFieldHeader{CQRVMavoDepthMarketDataFieldDescribe.GetFieldID(),
                            static_cast<uint16_t>(stream.size())}
        .Write(&field[0]);
    return field + stream;
}

dravo_vbn::CFieldIterator FieldOf(const std::string& tagged) {
    return dravo_vbn::CFieldIterator(tagged.data(), tagged.data() + tagged.size(),
                                     &CQRVMavoDepthMarketDataFieldDescribe, false);
}

std::vector<std::string> FullFields() {
    std::vector<std::string> fields;
    for (int n = 0; n < kInstruments; n++) {
        fields.push_back(Tagged(Stream(MakeDepth(n, 1))));
    }
    return fields;
}

// Runs body once per iteration over the instruments in turn, one record each.
template <class TBody>
void EachRecord(benchmark::State& state, TBody body) {
    int i = 0;
    for (auto _ : state) {
        body(i);
        benchmark::ClobberMemory();
        i = (i + 1) % kInstruments;
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<TDepth> Records() {
    std::vector<TDepth> records;
    for (int n = 0; n < kInstruments; n++) {
        records.push_back(MakeDepth(n, 1));
    }
    return records;
}

void BM_Memcpy600(benchmark::State& state) {
    const std::vector<TDepth> records = Records();
    TDepth target;
    EachRecord(state, [&](int i) {
        memcpy(static_cast<void*>(&target), &records[i], sizeof target);
        benchmark::DoNotOptimize(target);
    });
}
BENCHMARK(BM_Memcpy600);

int ByDescriptor(const dravo_vbn::CFieldIterator& it, TDepth* record) {
    return it.Retrieve(record);
}

int Straight(const dravo_vbn::CFieldIterator& it, TDepth* record) {
    return RetrieveStraight(it, record);
}

template <int (*Retrieve)(const dravo_vbn::CFieldIterator&, TDepth*)>
void BM_Decode(benchmark::State& state) {
    const std::vector<std::string> fields = FullFields();
    TDepth decoded;
    EachRecord(state, [&](int i) {
        Retrieve(FieldOf(fields[i]), &decoded);
        benchmark::DoNotOptimize(decoded);
    });
}
BENCHMARK_TEMPLATE(BM_Decode, ByDescriptor);
BENCHMARK_TEMPLATE(BM_Decode, Straight);

void BM_Store(benchmark::State& state) {
    const std::vector<TDepth> records = Records();
    CTopicDepthMarketDataStorage store;
    EachRecord(state, [&](int i) { store.Store(records[i], kTopic); });
}
BENCHMARK(BM_Store);

void BM_FullRecordDecodeAndStore(benchmark::State& state) {
    const std::vector<std::string> fields = FullFields();
    CTopicDepthMarketDataStorage store;
    TDepth decoded;
    EachRecord(state, [&](int i) {
        RetrieveStraight(FieldOf(fields[i]), &decoded);
        store.Store(decoded, kTopic);
    });
}
BENCHMARK(BM_FullRecordDecodeAndStore);

// Deltas of zero change after the first round keep the stored records stable however long it runs; the
// work per record is the same whatever the bytes are.
struct TDeltaSetup {
    std::vector<std::string> Fields;
    std::vector<TDepth> Decoded;
    CTopicDepthMarketDataStorage Store;

    TDeltaSetup() {
        for (int n = 0; n < kInstruments; n++) {
            const TDepth base = MakeDepth(n, 1);
            Store.Store(base, kTopic);
            Fields.push_back(Tagged(DeltaStream(base, base)));
            Decoded.emplace_back();
            RetrieveStraight(FieldOf(Fields.back()), &Decoded.back());
        }
    }
};

// Lookup, byte-wise addition and the checks after it, on a decoded delta.
void BM_DeltaApply(benchmark::State& state) {
    TDeltaSetup setup;
    EachRecord(state,
               [&](int i) { benchmark::DoNotOptimize(setup.Store.ApplyDelta(setup.Decoded[i], kTopic)); });
}
BENCHMARK(BM_DeltaApply);

void BM_DeltaDecodeAndApply(benchmark::State& state) {
    TDeltaSetup setup;
    TDepth decoded;
    EachRecord(state, [&](int i) {
        RetrieveStraight(FieldOf(setup.Fields[i]), &decoded);
        benchmark::DoNotOptimize(setup.Store.ApplyDelta(decoded, kTopic));
    });
}
BENCHMARK(BM_DeltaDecodeAndApply);

// The byte-wise addition alone, in 16-byte blocks.
void BM_DeltaBytesOnly(benchmark::State& state) {
    TDepth stored;
    TDepth delta = MakeDepth(1, 2);
    for (auto _ : state) {
        CTopicDepthMarketDataStorage::AddBytes(&stored, &delta);
        benchmark::DoNotOptimize(stored);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeltaBytesOnly);

void BM_AdapterConversion(benchmark::State& state) {
    const std::vector<TDepth> records = Records();
    CKestoQrvcDepthMarketDataField exported;
    EachRecord(state, [&](int i) {
        ConvertRecord(records[i], &exported);
        benchmark::DoNotOptimize(exported);
    });
}
BENCHMARK(BM_AdapterConversion);

// Heap in use and resident size grown by a store that holds a whole market under one topic.
void PrintMarketMemory() {
    auto resident = []() {
        long pages = 0;
        long residentPages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm != nullptr) {
            if (fscanf(statm, "%ld %ld", &pages, &residentPages) != 2) {
                residentPages = 0;
            }
            fclose(statm);
        }
        return residentPages * 4096.0;
    };
    // Large blocks are mapped apart from the heap's arena: both count.
    auto heap = []() {
        const struct mallinfo2 info = mallinfo2();
        return static_cast<double>(info.uordblks + info.hblkhd);
    };
    const double heapBefore = heap();
    const double residentBefore = resident();
    {
        CTopicDepthMarketDataStorage store;
        for (int n = 0; n < kMarketInstruments; n++) {
            store.Store(MakeDepth(n, 1), kTopic);
        }
        const double mb = 1024.0 * 1024.0;
        printf("store of %d instruments: heap %.1f MB, resident %.1f MB\n", kMarketInstruments,
               (heap() - heapBefore) / mb, (resident() - residentBefore) / mb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitQrvFieldCatalogue();
    PrintMarketMemory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
