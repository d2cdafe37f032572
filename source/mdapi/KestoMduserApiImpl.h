// The object behind the exported market-data interface: forwards the application's calls to a user API
// of the market-data kind and hands that API's market-data callbacks on as exported records.
#pragma once

#include <atomic>

#include "KestoQrvcMdApi.h"
#include "nopraapi/mavouserapi/MavoQrvcUserApi.h"
#include "platform/OwningProcess.h"

class CKestoMduserApiImpl : public CKestoQrvcMdApi, public CMavoQrvcUserSpi {
public:
    // Takes userApi over (ended by Release) and becomes its callback object; no application callback
    // object yet.
    explicit CKestoMduserApiImpl(CMavoQrvcUserApi* userApi);

    void Release() override;
    void Init() override;
    int Join() override;
    const char* GetTradingDay() override;
    void RegisterFront(char* frontAddress) override;
    void RegisterNameServer(char* nameServerAddress, char* userInfo) override;
    void RegisterReserved(char* reserved) override;
    void RegisterSpi(CKestoQrvcMdSpi* spi) override;
    int SubscribeMarketData(char* instrumentIDs[], int count) override;
    int UnSubscribeMarketData(char* instrumentIDs[], int count) override;
    int SubscribeReserved(char* instrumentIDs[], int count) override;
    int UnSubscribeReserved(char* instrumentIDs[], int count) override;
    int ReqUserLogin(CKestoQrvcReqUserLoginField* reqUserLogin, int requestID) override;
    int ReqUserLogout(CKestoQrvcUserLogoutField* userLogout, int requestID) override;

    // Frees the adapter only: the user API is ended by Release before.
    virtual ~CKestoMduserApiImpl();

    void OnFrontConnected() override;
    void OnFrontDisconnected(int reason) override;
    void OnHeartBeatWarning(int timeLapse) override;
    void OnRspError(CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) override;
    void OnRspUserLogin(CQRVMavoRspUserLoginField* rspUserLogin, CQRVMavoRspInfoField* rspInfo, int requestID,
                        bool isLast) override;
    void OnRspUserLogout(CQRVMavoRspUserLogoutField* rspUserLogout, CQRVMavoRspInfoField* rspInfo,
                         int requestID, bool isLast) override;
    void OnRtnDepthMarketData(CQRVMavoDepthMarketDataField* depthMarketData) override;
    // Only reads what it is given: the application gets its own exported record, converted straight from
    // the store's forms.
    bool TakesStoredDepthMarketData() final { return true; }
    void OnRtnReceivedDepthMarketData(const char* stream, const CQRVMavoDepthMarketDataField* stored) final;
    void OnRtnRebuiltDepthMarketData(const CQRVMavoDepthMarketDataField* rebuilt) final;
    void OnRspSubMarketData(CQRVMavoSpecificInstrumentField* specificInstrument,
                            CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) override;
    void OnRspUnSubMarketData(CQRVMavoSpecificInstrumentField* specificInstrument,
                              CQRVMavoRspInfoField* rspInfo, int requestID, bool isLast) override;

private:
    // The owned user API; null in a forked child, where the object is the parent's.
    CMavoQrvcUserApi* OwnUserApi() const;
    // Written on the application's thread and read on the API's thread for each callback; a plain
    // pointer would make that a data race.
    std::atomic<CKestoQrvcMdSpi*> m_pSpi;
    CMavoQrvcUserApi* m_pUserApi;
    // Every interface call asks it, through OwnUserApi; nothing on the receive path does.
    const dravo_vbn::COwningProcess m_Owner;
};
