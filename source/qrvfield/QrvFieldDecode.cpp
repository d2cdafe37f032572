#include "qrvfield/QrvFieldDecode.h"

void DecodeWholeDepthPortable(CQRVMavoDepthMarketDataField* __restrict record,
                              const char* __restrict stream) {
    TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::Decode<true>(record, stream, 0);
}

__attribute__((target("avx2"))) void DecodeWholeDepthAvx2(CQRVMavoDepthMarketDataField* __restrict record,
                                                          const char* __restrict stream) {
    TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::Decode<true>(record, stream, 0);
}

// Chosen here rather than by an ifunc, whose resolver runs before a sanitizer's run-time is ready.
void DecodeWholeDepth(CQRVMavoDepthMarketDataField* record, const char* stream) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        DecodeWholeDepthAvx2(record, stream);
    } else {
        DecodeWholeDepthPortable(record, stream);
    }
}
