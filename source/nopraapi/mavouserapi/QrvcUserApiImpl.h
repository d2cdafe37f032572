// The one object behind the user API's interface: the API object with its request methods and the
// dispatcher of received packages.
#pragma once

#include <cstdint>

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

private:
    template <uint32_t Tid>
    using TRspCallback = void (CMavoQrvcUserSpi::*)(typename TQrvMessage<Tid>::TRecord*,
                                                    CQRVMavoRspInfoField*, int, bool);
    template <uint32_t Tid>
    using TRtnCallback = void (CMavoQrvcUserSpi::*)(typename TQrvMessage<Tid>::TRecord*);
    template <uint32_t Tid>
    using TErrRtnCallback = void (CMavoQrvcUserSpi::*)(typename TQrvMessage<Tid>::TRecord*,
                                                       CQRVMavoRspInfoField*);
    typedef void (CMavoQrvcUserSpi::*TRspInfoCallback)(CQRVMavoRspInfoField*, int, bool);

    // The handlers of the four callback shapes; name is the handler's name in the response log.
    template <uint32_t Tid>
    void DispatchRsp(dravo_vbn::CQRVCPackage* package, WORD topicID, TRspCallback<Tid> callback,
                     const char* name);
    template <uint32_t Tid>
    void DispatchRtn(dravo_vbn::CQRVCPackage* package, WORD topicID, TRtnCallback<Tid> callback,
                     const char* name);
    template <uint32_t Tid>
    void DispatchErrRtn(dravo_vbn::CQRVCPackage* package, WORD topicID, TErrRtnCallback<Tid> callback,
                        const char* name);
    template <uint32_t Tid>
    void DispatchRspInfo(dravo_vbn::CQRVCPackage* package, WORD topicID, TRspInfoCallback callback,
                         const char* name);
    // Hands each TRecord of package to deliver(record, isLast), which says whether anyone heard it, and
    // logs it under name; false when nobody heard any.
    template <class TRecord, class TDeliver>
    bool DeliverChain(dravo_vbn::CQRVCPackage* package, const char* name, const CQRVMavoRspInfoField* info,
                      int requestID, TDeliver deliver);
    // The log line of a reply without its record: the record parameter's name and NULL.
    void WriteEmptyReplyLog(const char* name, const CQRVMavoRspInfoField* info,
                            const dravo_vbn::CFieldDescribe& describe, int requestID);
    // record, received as a difference, becomes the sum with the previous instrument, which it replaces.
    void RebuildInstrument(CQRVMavoRspInstrumentField* record);

    // The base of the next instrument's difference, across replies and sessions; reactor thread only.
    CQRVMavoRspInstrumentField m_PreviousInstrument;
};
