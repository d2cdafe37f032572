#include <cstring>

#include "mdapi/KestoMdStreamConvert.h"
#include "nopraapi/mavouserapi/QrvRecordRetrieve.h"
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

using namespace dravo_vbn;

void CQrvcUserApiImplBase::StoreDepthMarketData(CQRVMavoDepthMarketDataField* record, WORD topic) {
    m_MarketDataStore.Store(*record, topic);
}

void CQrvcUserApiImplBase::HandleExportedDepthMarketData(CQRVCPackage* package, WORD topic,
                                                         CMavoQrvcUserSpi* exporting) {
    const int streamLength =
        static_cast<int>(sizeof(TQrvFieldDecoder<CQRVMavoDepthMarketDataField>::TStream));
    CKestoQrvcDepthMarketDataField exported;
    for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe); !it.IsEnd();
         it.Next()) {
        if (it.IsPlainCopy() || it.GetFieldLength() < streamLength) {
            RetrieveRecord(it, &m_ReceivedDepth);
            StoreDepthMarketData(&m_ReceivedDepth, topic);
            CMavoQrvcUserSpi* spi = GetSpi();
            if (spi != nullptr) {
                spi->OnRtnDepthMarketData(&m_ReceivedDepth);
            }
            continue;
        }
        const char* stream = it.GetFieldData();
        const CQRVMavoDepthMarketDataField* stored = m_MarketDataStore.StoreStream(stream, topic);
        CMavoQrvcUserSpi* spi = GetSpi();
        if (spi == exporting) {
            ConvertFromStream(stream, *stored, &exported);
            spi->OnRtnExportedDepthMarketData(&exported);
        } else if (spi != nullptr) {
            RetrieveRecord(it, &m_ReceivedDepth);
            spi->OnRtnDepthMarketData(&m_ReceivedDepth);
        }
    }
}

void CQrvcUserApiImplBase::HandleDepthMarketDataDelta(CQRVCPackage* package, WORD topic) {
    InPackageBrackets(package, topic, [&]() {
        CMavoQrvcUserSpi* spi = GetSpi();
        CMavoQrvcUserSpi* const exporting =
            spi != nullptr && spi->TakesExportedDepthMarketData() ? spi : nullptr;
        CKestoQrvcDepthMarketDataField exported;
        for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe);
             !it.IsEnd(); it.Next()) {
            RetrieveRecord(it, &m_DecodedDelta);
            const CQRVMavoDepthMarketDataField* rebuilt = m_MarketDataStore.ApplyDelta(m_DecodedDelta, topic);
            spi = GetSpi();
            if (spi != nullptr && spi == exporting) {
                ConvertRebuilt(*rebuilt, &exported);
                spi->OnRtnExportedDepthMarketData(&exported);
            } else if (spi != nullptr) {
                // The application may change what it is given; the stored state must not change with it.
                memcpy(static_cast<void*>(&m_DeliveredDepth), rebuilt, sizeof m_DeliveredDepth);
                spi->OnRtnDepthMarketData(&m_DeliveredDepth);
            }
        }
    });
}
