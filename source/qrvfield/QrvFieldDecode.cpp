/*
 * Builds one whole-record depth decoder for two instruction sets and picks one from the processor
 * flag at each call.
 */
#include "qrvfield/QrvFieldDecode.h"

#include "platform/Processor.h"

void DecodeWholeDepthPortable(CQRVMavoDepthMarketDataField* __restrict record,
                              const char* __restrict stream) {
    // Whole is true, so the length test short-circuits and the 0 passed here never matters.
    TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::Decode<true>(record, stream, 0);
}

__attribute__((target("avx2"))) void DecodeWholeDepthAvx2(CQRVMavoDepthMarketDataField* __restrict record,
                                                          const char* __restrict stream) {
    // Decode is always inlined, so its loads are compiled for this function's AVX2 target.
    TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::Decode<true>(record, stream, 0);
}

void DecodeWholeDepth(CQRVMavoDepthMarketDataField* record, const char* stream) {
    if (dravo_vbn::kProcessorHasAvx2) {
        DecodeWholeDepthAvx2(record, stream);
    } else {
        DecodeWholeDepthPortable(record, stream);
    }
}
