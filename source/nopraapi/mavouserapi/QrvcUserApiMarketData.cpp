#include <cstring>

#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

using namespace dravo_vbn;

void CQrvcUserApiImplBase::StoreDepthMarketData(CQRVMavoDepthMarketDataField* record, WORD topic) {
    m_MarketDataStore.Store(*record, topic);
}

void CQrvcUserApiImplBase::HandleDepthMarketDataDelta(CQRVCPackage* package, WORD topic) {
    InPackageBrackets(package, topic, [&]() {
        CQRVMavoDepthMarketDataField delta;
        for (CFieldIterator it = package->GetFieldIterator(&CQRVMavoDepthMarketDataFieldDescribe);
             !it.IsEnd(); it.Next()) {
            it.Retrieve(&delta);
            const CQRVMavoDepthMarketDataField* rebuilt = m_MarketDataStore.ApplyDelta(delta, topic);
            CMavoQrvcUserSpi* spi = GetSpi();
            if (spi != nullptr) {
                // The application may change what it is given; the stored state must not change with it.
                CQRVMavoDepthMarketDataField copy;
                memcpy(static_cast<void*>(&copy), rebuilt, sizeof copy);
                spi->OnRtnDepthMarketData(&copy);
            }
        }
    });
}
