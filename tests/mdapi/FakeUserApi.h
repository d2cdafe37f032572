// Test helpers: a user API that records the calls it gets and answers with set results, in place of the
// real one behind the market-data adapter.
#pragma once

#include <string>
#include <vector>

#include "nopraapi/mavouserapi/MavoQrvcUserApi.h"

namespace mdapi_test {

// Every operation of the interface logs its name and returns zero of its type.
class CUserApiCallLog : public CMavoQrvcUserApi {
public:
    virtual ~CUserApiCallLog() {}

// The parameter lists come named from the definitions file; these bodies use none of them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define QRV_USER_API(name, result, parameters) \
    result name parameters override {          \
        calls.push_back(#name);                \
        return static_cast<result>(0);         \
    }
#define QRV_USER_API_LOGIN(message, flow)                                                      \
    int message(TQrvMessage<TID_##message>::TRecord* /*record*/, int /*requestID*/) override { \
        calls.push_back(#message);                                                             \
        return 0;                                                                              \
    }
#define QRV_USER_API_METHOD(name, result, parameters) QRV_USER_API(name, result, parameters)
#define QRV_USER_API_REQUEST(message, flow) QRV_USER_API_LOGIN(message, flow)
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST
#pragma GCC diagnostic pop

    std::vector<std::string> calls;
};

// Keeps the arguments of the operations the adapter forwards to, and returns result from those with one.
class CFakeUserApi : public CUserApiCallLog {
public:
    void Release() override { calls.push_back("Release"); }
    void Init(int reserved) override { calls.push_back("Init " + std::to_string(reserved)); }
    int Join() override {
        calls.push_back("Join");
        return result;
    }
    const char* GetTradingDay() override {
        calls.push_back("GetTradingDay");
        return tradingDay;
    }
    void RegisterFront(char* address) override { calls.push_back(std::string("RegisterFront ") + address); }
    void RegisterNameServer(char* address, char* userInfo) override {
        calls.push_back(std::string("RegisterNameServer ") + address + " " + userInfo);
    }
    void RegisterSpi(CMavoQrvcUserSpi* registered) override {
        calls.push_back("RegisterSpi");
        spi = registered;
    }
    int SubscribeMarketData(char* instrumentIDs[], int count) override {
        calls.push_back("SubscribeMarketData" + JoinTexts(instrumentIDs, count));
        return result;
    }
    int UnSubscribeMarketData(char* instrumentIDs[], int count) override {
        calls.push_back("UnSubscribeMarketData" + JoinTexts(instrumentIDs, count));
        return result;
    }
    int ReqUserLogin(CQRVMavoReqUserLoginField* record, int requestID) override {
        calls.push_back("ReqUserLogin " + std::to_string(requestID));
        login = *record;
        return result;
    }
    int ReqUserLogout(CQRVMavoReqUserLogoutField* record, int requestID) override {
        calls.push_back("ReqUserLogout " + std::to_string(requestID));
        logout = *record;
        return result;
    }

    static std::string JoinTexts(char* texts[], int count) {
        std::string joined;
        for (int i = 0; i < count; i++) {
            joined += std::string(" ") + texts[i];
        }
        return joined;
    }

    int result = 0;
    char tradingDay[9] = "20250115";
    CMavoQrvcUserSpi* spi = nullptr;
    CQRVMavoReqUserLoginField login;
    CQRVMavoReqUserLogoutField logout;
};

}  // namespace mdapi_test
