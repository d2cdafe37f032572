/*
 * Passes full depth records from the multicast session straight to the owner's dispatcher, and
 * turns a silent cycle into a heartbeat warning on the owner's callback object.
 */
#include "nopraapi/mavouserapi/MDMultiPackageHandler.h"

#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

using namespace dravo_vbn;

CMDMultiPackageHandler::CMDMultiPackageHandler(CQrvcUserApiImplBase* owner) : m_pOwner(owner) {}

CMDMultiPackageHandler::~CMDMultiPackageHandler() {}

int CMDMultiPackageHandler::HandlePackage(CQRVCPackage* package, CMulticastClientApi* /*source*/,
                                          int /*topicId*/) {
    if (package->GetQRVCHeader()->GetTransactionId() == TID_RtnDepthMarketData) {
        m_pOwner->DispatchPackage(package, CQrvcUserApiImplBase::MarketDataTopic(package));
    }
    return 0;
}

void CMDMultiPackageHandler::OnHeartbeat(CQRVCPackage* /*package*/) {}

void CMDMultiPackageHandler::OnHeartbeatTimeout() {
    CMavoQrvcUserSpi* spi = m_pOwner->GetSpi();
    // The owner may have no callback object; the silence then goes unreported.
    if (spi != nullptr) {
        spi->OnHeartBeatWarning(kCycleMs);
    }
}

// Nothing is counted between resets.
void CMDMultiPackageHandler::Reset() {}
