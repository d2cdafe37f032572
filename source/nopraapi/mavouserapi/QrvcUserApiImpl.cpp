/*
 * Creates the API object behind the public interface, giving it a select reactor of its own.
 */
#include "nopraapi/mavouserapi/QrvcUserApiImpl.h"

#include "channelprotocol/StaticConnectReactor.h"
#include "event/SelectReactor.h"

using namespace dravo_vbn;

CMavoQrvcUserApi* CMavoQrvcUserApi::CreateQrvcUserApi(const char* flowPath, const char* apiName,
                                                      bool submitLocalInfoBeforeLogin) {
    // Connects then run on the object's own reactor thread.
    UseStaticConnectReactor(false, false, -1);
    // Made after the connect mode is set and handed to the new object; the caller receives only
    // the interface pointer.
    CSelectReactor* reactor = new CSelectReactor(false);
    return new CQrvcUserApiImpl(flowPath, apiName, reactor, submitLocalInfoBeforeLogin);
}

CQrvcUserApiImpl::CQrvcUserApiImpl(const char* flowPath, const char* apiName, CReactor* reactor,
                                   bool submitLocalInfoBeforeLogin)
    : CQrvcUserApiImplBase(flowPath, apiName, reactor, submitLocalInfoBeforeLogin) {}
