// The one object behind the user API's interface: the API object with its request methods and the
// dispatcher of received packages.
#pragma once

#include "nopraapi/mavouserapi/QrvcUserApiImplBase.h"

class CQrvcUserApiImpl : public CQrvcUserApiImplBase {
public:
    CQrvcUserApiImpl(const char* flowPath, const char* apiName, dravo_vbn::CReactor* reactor,
                     bool submitLocalInfoBeforeLogin);

    // The proxy login with the Dissemination and KoltSymbol records given by the caller.
    virtual int ReqProxyUserLogin(CQRVMavoReqProxyUserLoginField* login,
                                  CQRVMavoDisseminationField* dissemination,
                                  CQRVMavoKoltSymbolField* koltSymbol, int requestID);
    using CQrvcUserApiImplBase::ReqProxyUserLogin;

    int DispatchPackage(dravo_vbn::CQRVCPackage* package, WORD topicID) override;

#define QRV_USER_API(name, result, parameters)
#define QRV_USER_API_LOGIN(message, flow)
#define QRV_USER_API_METHOD(name, result, parameters) result name parameters override;
#define QRV_USER_API_REQUEST(message, flow) \
    int message(TQrvMessage<TID_##message>::TRecord* record, int requestID) override;
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST
};
