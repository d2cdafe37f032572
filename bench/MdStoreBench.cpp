// Cost per record of the market-data store: a full record decoded from its stream form and stored, and
// a delta decoded and added to the stored record, next to a plain copy of the 600-byte record as the
// floor. Each iteration handles one record; the figure shown per iteration is nanoseconds per record.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "nopraapi/mavouserapi/TopicDepthMarketDataStorage.h"
#include "qrvfield/QrvFieldCatalogue.h"

namespace {

typedef CQRVMavoDepthMarketDataField TDepth;

// Instruments cycled through, as a busy topic carries them.
const int kInstruments = 500;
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

void BM_Memcpy600(benchmark::State& state) {
    std::vector<TDepth> records(kInstruments);
    TDepth target;
    int i = 0;
    for (auto _ : state) {
        memcpy(static_cast<void*>(&target), &records[i], sizeof target);
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        i = (i + 1) % kInstruments;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Memcpy600);

void BM_FullRecordDecodeAndStore(benchmark::State& state) {
    std::vector<std::string> streams;
    for (int n = 0; n < kInstruments; n++) {
        streams.push_back(Stream(MakeDepth(n, 1)));
    }
    CTopicDepthMarketDataStorage store;
    TDepth decoded;
    int i = 0;
    for (auto _ : state) {
        CQRVMavoDepthMarketDataFieldDescribe.StreamToStruct(reinterpret_cast<char*>(&decoded),
                                                            streams[i].data(), false);
        store.Store(decoded, kTopic);
        benchmark::ClobberMemory();
        i = (i + 1) % kInstruments;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FullRecordDecodeAndStore);

void BM_DeltaDecodeAndApply(benchmark::State& state) {
    // Deltas of zero change after the first round keep the stored records stable however long it runs;
    // the work per record is the same whatever the bytes are.
    std::vector<std::string> deltas;
    CTopicDepthMarketDataStorage store;
    for (int n = 0; n < kInstruments; n++) {
        const TDepth base = MakeDepth(n, 1);
        store.Store(base, kTopic);
        deltas.push_back(DeltaStream(base, base));
    }
    TDepth decoded;
    int i = 0;
    for (auto _ : state) {
        CQRVMavoDepthMarketDataFieldDescribe.StreamToStruct(reinterpret_cast<char*>(&decoded),
                                                            deltas[i].data(), false);
        benchmark::DoNotOptimize(store.ApplyDelta(decoded, kTopic));
        benchmark::ClobberMemory();
        i = (i + 1) % kInstruments;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeltaDecodeAndApply);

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

}  // namespace

int main(int argc, char** argv) {
    InitQrvFieldCatalogue();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
