/*
 * Builds the exported market-data object by wrapping a newly created user API in an adapter, which
 * owns that API from then on.
 */
#include "KestoQrvcMdApi.h"

#include <new>

#include "mdapi/KestoMduserApiImpl.h"

CKestoQrvcMdApi* CKestoQrvcMdApi::CreateQrvcMdApi(const char* flowPath, bool /*isUsingUdp*/,
                                                  bool /*isMulticast*/) {
    // No local-information submission precedes a market-data login.
    CMavoQrvcUserApi* userApi = CMavoQrvcUserApi::CreateQrvcUserApi(flowPath, "MduserApi", false);
    CKestoMduserApiImpl* api = new (std::nothrow) CKestoMduserApiImpl(userApi);
    // When the allocation fails no adapter owns the user API, so it is released here and the
    // caller gets null.
    if (api == nullptr) {
        userApi->Release();
    }
    return api;
}

CKestoQrvcMdApi::CKestoQrvcMdApi() {}

CKestoQrvcMdApi::CKestoQrvcMdApi(const CKestoQrvcMdApi&) {}

CKestoQrvcMdApi& CKestoQrvcMdApi::operator=(const CKestoQrvcMdApi&) {
    return *this;
}

CKestoQrvcMdApi::~CKestoQrvcMdApi() {}
