// Interface of the trading system's own client API: life cycle, fronts and name servers, topic and
// instrument subscriptions, and one operation per request message.
#pragma once

#include "nopraapi/mavouserapi/MavoQrvcUserSpi.h"
#include "qrvfield/QrvData.h"
#include "qrvfield/QrvMessages.h"

class CMavoQrvcUserApi {
public:
    // Switches the shared connect reactor off, then makes a select reactor and the API object over it;
    // nothing is started. apiName selects the behaviour of the kind ("TraderApi", "QryApi", "RiskQryApi",
    // "MduserApi"). The object is ended only by Release.
    static CMavoQrvcUserApi* CreateQrvcUserApi(const char* flowPath, const char* apiName,
                                               bool submitLocalInfoBeforeLogin);

#define QRV_USER_API(name, result, parameters) virtual result name parameters = 0;
#define QRV_USER_API_LOGIN(message, flow) \
    virtual int message(TQrvMessage<TID_##message>::TRecord* record, int requestID) = 0;
#define QRV_USER_API_METHOD(name, result, parameters) virtual result name parameters = 0;
#define QRV_USER_API_REQUEST(message, flow) \
    virtual int message(TQrvMessage<TID_##message>::TRecord* record, int requestID) = 0;
#include "qrvfield/QrvUserApi.def"
#undef QRV_USER_API
#undef QRV_USER_API_LOGIN
#undef QRV_USER_API_METHOD
#undef QRV_USER_API_REQUEST

protected:
    // Only Release ends the object.
    ~CMavoQrvcUserApi() {}
};
