#include "mdapi/KestoMduserApiImpl.h"

#include "mdapi/KestoMdFieldConvert.h"
#include "mdapi/KestoMdStreamConvert.h"
#include "platform/AbandonedThread.h"

namespace {

// The exported record on the caller's stack, or null when the user API gave none. Filled only once an
// application callback is there to take it.
template <typename Exported>
class CExportedRecord {
public:
    template <typename Source>
    explicit CExportedRecord(const Source* source) : m_pRecord(nullptr) {
        if (source != nullptr) {
            ConvertRecord(*source, &m_Record);
            m_pRecord = &m_Record;
        }
    }
    Exported* Get() { return m_pRecord; }

private:
    Exported m_Record;
    Exported* m_pRecord;
};

}  // namespace

// Every callback goes out and comes back through CAbandonedThread: an exit may go on without the thread only
// while it is out, a child forked inside the callback is left with a copy of the API's thread alone, whose
// way back leads into the parent's connections and locks, and a callback that exit gave up waiting for
// comes back to a process on its way out.
CKestoMduserApiImpl::CKestoMduserApiImpl(CMavoQrvcUserApi* userApi) : m_pSpi(nullptr), m_pUserApi(userApi) {
    m_pUserApi->RegisterSpi(this);
}

CKestoMduserApiImpl::~CKestoMduserApiImpl() {}

// In a forked child the object is a copy whose threads, connections and locks are the parent's: every
// call reaches the user API through here, and in a child finds none, so it neither waits on a lock a
// parent thread held at the fork nor touches what the parent still uses.
CMavoQrvcUserApi* CKestoMduserApiImpl::OwnUserApi() const {
    return m_Owner.IsCurrent() ? m_pUserApi : nullptr;
}

void CKestoMduserApiImpl::Release() {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    if (userApi == nullptr) {
        return;
    }
    userApi->Release();
    m_pUserApi = nullptr;
    delete this;
}

void CKestoMduserApiImpl::Init() {
    if (CMavoQrvcUserApi* userApi = OwnUserApi()) {
        userApi->Init(0);
    }
}

// A child has none of the object's threads to wait for.
int CKestoMduserApiImpl::Join() {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    return userApi != nullptr ? userApi->Join() : 1;
}

const char* CKestoMduserApiImpl::GetTradingDay() {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    return userApi != nullptr ? userApi->GetTradingDay() : "";
}

void CKestoMduserApiImpl::RegisterFront(char* frontAddress) {
    if (CMavoQrvcUserApi* userApi = OwnUserApi()) {
        userApi->RegisterFront(frontAddress);
    }
}

void CKestoMduserApiImpl::RegisterNameServer(char* nameServerAddress, char* userInfo) {
    if (CMavoQrvcUserApi* userApi = OwnUserApi()) {
        userApi->RegisterNameServer(nameServerAddress, userInfo);
    }
}

void CKestoMduserApiImpl::RegisterReserved(char* /*reserved*/) {}

// No callback comes in a child, whose copy has no thread to make one.
void CKestoMduserApiImpl::RegisterSpi(CKestoQrvcMdSpi* spi) {
    if (OwnUserApi() != nullptr) {
        m_pSpi.store(spi, std::memory_order_release);
    }
}

int CKestoMduserApiImpl::SubscribeMarketData(char* instrumentIDs[], int count) {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    return userApi != nullptr ? userApi->SubscribeMarketData(instrumentIDs, count) : -1;
}

int CKestoMduserApiImpl::UnSubscribeMarketData(char* instrumentIDs[], int count) {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    return userApi != nullptr ? userApi->UnSubscribeMarketData(instrumentIDs, count) : -1;
}

int CKestoMduserApiImpl::SubscribeReserved(char* /*instrumentIDs*/[], int /*count*/) {
    return 0;
}

int CKestoMduserApiImpl::UnSubscribeReserved(char* /*instrumentIDs*/[], int /*count*/) {
    return 0;
}

// A missing record is refused as a request that cannot be sent.
int CKestoMduserApiImpl::ReqUserLogin(CKestoQrvcReqUserLoginField* reqUserLogin, int requestID) {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    if (reqUserLogin == nullptr || userApi == nullptr) {
        return -1;
    }
    CQRVMavoReqUserLoginField login;
    ConvertRecord(*reqUserLogin, &login);
    return userApi->ReqUserLogin(&login, requestID);
}

int CKestoMduserApiImpl::ReqUserLogout(CKestoQrvcUserLogoutField* userLogout, int requestID) {
    CMavoQrvcUserApi* userApi = OwnUserApi();
    if (userLogout == nullptr || userApi == nullptr) {
        return -1;
    }
    CQRVMavoReqUserLogoutField logout;
    ConvertRecord(*userLogout, &logout);
    return userApi->ReqUserLogout(&logout, requestID);
}

void CKestoMduserApiImpl::OnFrontConnected() {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi != nullptr) {
        dravo_vbn::CAbandonedThread::GoOut();
        spi->OnFrontConnected();
        dravo_vbn::CAbandonedThread::ComeBack();
    }
}

void CKestoMduserApiImpl::OnFrontDisconnected(int reason) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi != nullptr) {
        dravo_vbn::CAbandonedThread::GoOut();
        spi->OnFrontDisconnected(reason);
        dravo_vbn::CAbandonedThread::ComeBack();
    }
}

void CKestoMduserApiImpl::OnHeartBeatWarning(int timeLapse) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi != nullptr) {
        dravo_vbn::CAbandonedThread::GoOut();
        spi->OnHeartBeatWarning(timeLapse);
        dravo_vbn::CAbandonedThread::ComeBack();
    }
}

void CKestoMduserApiImpl::OnRspError(CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CExportedRecord<CKestoQrvcRspInfoField> info(rspInfo);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRspError(info.Get(), requestID, isLast);
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRspUserLogin(CQRVMavoRspUserLoginField* rspUserLogin,
                                         CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CExportedRecord<CKestoQrvcRspUserLoginField> login(rspUserLogin);
    CExportedRecord<CKestoQrvcRspInfoField> info(rspInfo);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRspUserLogin(login.Get(), info.Get(), requestID, isLast);
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRspUserLogout(CQRVMavoRspUserLogoutField* rspUserLogout,
                                          CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CExportedRecord<CKestoQrvcUserLogoutField> logout(rspUserLogout);
    CExportedRecord<CKestoQrvcRspInfoField> info(rspInfo);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRspUserLogout(logout.Get(), info.Get(), requestID, isLast);
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRtnDepthMarketData(CQRVMavoDepthMarketDataField* depthMarketData) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CExportedRecord<CKestoQrvcDepthMarketDataField> depth(depthMarketData);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRtnDepthMarketData(depth.Get());
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRtnReceivedDepthMarketData(const char* stream,
                                                       const CQRVMavoDepthMarketDataField* stored) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CKestoQrvcDepthMarketDataField depth;
    ConvertFromStream(stream, *stored, &depth);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRtnDepthMarketData(&depth);
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRtnRebuiltDepthMarketData(const CQRVMavoDepthMarketDataField* rebuilt) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CKestoQrvcDepthMarketDataField depth;
    ConvertRebuilt(*rebuilt, &depth);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRtnDepthMarketData(&depth);
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRspSubMarketData(CQRVMavoSpecificInstrumentField* specificInstrument,
                                             CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CExportedRecord<CKestoQrvcSpecificInstrumentField> instrument(specificInstrument);
    CExportedRecord<CKestoQrvcRspInfoField> info(rspInfo);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRspSubMarketData(instrument.Get(), info.Get(), requestID, isLast);
    dravo_vbn::CAbandonedThread::ComeBack();
}

void CKestoMduserApiImpl::OnRspUnSubMarketData(CQRVMavoSpecificInstrumentField* specificInstrument,
                                               CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) {
    CKestoQrvcMdSpi* spi = m_pSpi.load(std::memory_order_acquire);
    if (spi == nullptr) {
        return;
    }
    CExportedRecord<CKestoQrvcSpecificInstrumentField> instrument(specificInstrument);
    CExportedRecord<CKestoQrvcRspInfoField> info(rspInfo);
    dravo_vbn::CAbandonedThread::GoOut();
    spi->OnRspUnSubMarketData(instrument.Get(), info.Get(), requestID, isLast);
    dravo_vbn::CAbandonedThread::ComeBack();
}
