#include <cstring>

#include "nopraapi/mavouserapi/QrvRecordRetrieve.h"
#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

using namespace dravo_vbn;

void CQrvcUserApiImplBase::StoreDepthMarketData(CQRVMavoDepthMarketDataField* record, WORD topic) {
    m_MarketDataStore.Store(*record, topic);
}

void CQrvcUserApiImplBase::HandleDepthMarketDataDelta(CQRVCPackage* package, WORD topic) {
    InPackageBrackets(package, topic, [&]() {
        for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe);
             !it.IsEnd(); it.Next()) {
            RetrieveRecord(it, &m_DecodedDelta);
            const CQRVMavoDepthMarketDataField* rebuilt = m_MarketDataStore.ApplyDelta(m_DecodedDelta, topic);
            CMavoQrvcUserSpi* spi = GetSpi();
            if (spi != nullptr) {
                // The application may change what it is given; the stored state must not change with it.
                memcpy(static_cast<void*>(&m_DeliveredDepth), rebuilt, sizeof m_DeliveredDepth);
                spi->OnRtnDepthMarketData(&m_DeliveredDepth);
            }
        }
    });
}
