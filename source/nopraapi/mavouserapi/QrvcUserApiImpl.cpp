#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"

#include "channelprotocol/StaticConnectReactor.h"
#include "event/SelectReactor.h"

using namespace dravo_vbn;

CMavoQrvcUserApi* CMavoQrvcUserApi::CreateQrvcUserApi(const char* flowPath, const char* apiName,
                                                      bool submitLocalInfoBeforeLogin) {
    // Connects then run on the object's own reactor thread.
    UseStaticConnectReactor(false, false, -1);
    CSelectReactor* reactor = new CSelectReactor(false);
    return new CQrvcUserApiImpl(flowPath, apiName, reactor, submitLocalInfoBeforeLogin);
}

CQrvcUserApiImpl::CQrvcUserApiImpl(const char* flowPath, const char* apiName, CReactor* reactor,
                                   bool submitLocalInfoBeforeLogin)
    : CQrvcUserApiImplBase(flowPath, apiName, reactor, submitLocalInfoBeforeLogin) {}

// Received packages are decoded and called back once the dispatcher is built; until then they pass
// without effect.
int CQrvcUserApiImpl::DispatchPackage(CQRVCPackage* /*package*/, WORD /*topicID*/) {
    return 0;
}

// The request methods are built with their send paths; until then every request is refused as if no
// session were up.
int CQrvcUserApiImpl::ReqProxyUserLogin(CQRVMavoReqProxyUserLoginField* /*login*/,
                                        CQRVMavoDisseminationField* /*dissemination*/,
                                        CQRVMavoKoltSymbolField* /*koltSymbol*/, int /*requestID*/) {
    return -1;
}

int CQrvcUserApiImpl::RegisterDSProxyUserCert(CQRVMavoDSProxyCheckUserInfoField* /*checkUserInfo*/,
                                              CQRVMavoDSProxyUserCertInField* /*certIn*/,
                                              CQRVMavoDSProxyUserCertOutField* /*certOut*/) {
    return -4;
}

#define QRV_USER_API(name, result, parameters)
#define QRV_USER_API_LOGIN(message, flow)
#define QRV_USER_API_METHOD(name, result, parameters)
#define QRV_USER_API_REQUEST(message, flow)                                                             \
    int CQrvcUserApiImpl::message(TQrvMessage<TID_##message>::TRecord* /*record*/, int /*requestID*/) { \
        return -1;                                                                                      \
    }
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST
