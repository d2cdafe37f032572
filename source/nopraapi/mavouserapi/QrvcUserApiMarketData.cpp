/*
 * Passes depth market data from received packages through m_MarketDataStore to the application's
 * SPI. Whole records are stored and deltas are applied to what is stored. An SPI that takes stored
 * data gets the store's own record, while another gets a decoded record in a member buffer that
 * the next record overwrites.
 */
#include <cstring>

#include "nopraapi/mavouserapi/QrvRecordRetrieve.h"
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

using namespace dravo_vbn;

void CQrvcUserApiImplBase::StoreDepthMarketData(CQRVMavoDepthMarketDataField* record, WORD topic) {
    m_MarketDataStore.Store(*record, topic);
}

void CQrvcUserApiImplBase::HandleStoredDepthMarketData(CQRVCPackage* package, WORD topic,
                                                       CMavoQrvcUserSpi* taker) {
    const int streamLength =
        static_cast<int>(sizeof(TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::TStream));
    for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe); !it.IsEnd();
         it.Next()) {
        // Such a field can't be handed on as a whole stream, so it is decoded first and reported
        // through the ordinary callback, even to the taker.
        if (it.IsPlainCopy() || it.GetFieldLength() < streamLength) {
            RetrieveRecord(it, &m_ReceivedDepth);
            // Stored before the callback, which gets a pointer through which it could change the
            // record.
            StoreDepthMarketData(&m_ReceivedDepth, topic);
            CMavoQrvcUserSpi* spi = GetSpi();
            if (spi != nullptr) {
                spi->OnRtnDepthMarketData(&m_ReceivedDepth);
            }
            continue;
        }
        const char* stream = it.GetFieldData();
        const CQRVMavoDepthMarketDataField* stored = m_MarketDataStore.StoreStream(stream, topic);
        // Read again for each record, since a callback may have replaced the SPI; a new one gets
        // the decoded form.
        CMavoQrvcUserSpi* spi = GetSpi();
        if (spi == taker) {
            spi->OnRtnReceivedDepthMarketData(stream, stored);
        } else if (spi != nullptr) {
            RetrieveRecord(it, &m_ReceivedDepth);
            spi->OnRtnDepthMarketData(&m_ReceivedDepth);
        }
    }
}

void CQrvcUserApiImplBase::HandleDepthMarketDataDelta(CQRVCPackage* package, WORD topic) {
    InPackageBrackets(package, topic, [&]() {
        CMavoQrvcUserSpi* spi = GetSpi();
        CMavoQrvcUserSpi* const taker = spi != nullptr && spi->TakesStoredDepthMarketData() ? spi : nullptr;
        for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe);
             !it.IsEnd(); it.Next()) {
            RetrieveRecord(it, &m_DecodedDelta);
            // Applied even when no SPI is set, so later deltas build on complete state.
            const CQRVMavoDepthMarketDataField* rebuilt = m_MarketDataStore.ApplyDelta(m_DecodedDelta, topic);
            spi = GetSpi();
            if (spi != nullptr && spi == taker) {
                spi->OnRtnRebuiltDepthMarketData(rebuilt);
            } else if (spi != nullptr) {
                // The application may change what it is given; the stored state must not change with it.
                memcpy(static_cast<void*>(&m_DeliveredDepth), rebuilt, sizeof m_DeliveredDepth);
                spi->OnRtnDepthMarketData(&m_DeliveredDepth);
            }
        }
    });
}
