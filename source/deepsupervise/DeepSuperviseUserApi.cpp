/*
 * Creates the exported supervision object in two steps, first the engine and then the
 * implementation that owns it, and defines the empty bodies of the interface class.
 */
#include "DeepSuperviseUserApi.h"

#include <new>

#include "deepsupervise/DeepSuperviseApi.h"
#include "deepsupervise/DeepSuperviseUserApiImpl.h"

namespace dravo_deep_supervise {

CDeepSuperviseUserApi::CDeepSuperviseUserApi() {}

CDeepSuperviseUserApi::CDeepSuperviseUserApi(const CDeepSuperviseUserApi&) {}

CDeepSuperviseUserApi& CDeepSuperviseUserApi::operator=(const CDeepSuperviseUserApi&) {
    return *this;
}

CDeepSuperviseUserApi::~CDeepSuperviseUserApi() {}

int CDeepSuperviseUserApi::EncryptData(const char*, int, DS_ENCRYPT_TYPE, char*, int, int&) {
    return 0;
}

CDeepSuperviseUserApi* CDeepSuperviseUserApi::CreateDeepSuperviseUserApi() {
    CDeepSuperviseApi* engine = CDeepSuperviseApi::CreateDeepSuperviseApi();
    if (engine == nullptr) {
        return nullptr;
    }
    CDeepSuperviseUserApi* api = new (std::nothrow) CDeepSuperviseUserApiImpl(engine);
    // The implementation was not constructed and so did not take ownership; without this delete
    // the engine would leak.
    if (api == nullptr) {
        delete engine;
    }
    return api;
}

}  // namespace dravo_deep_supervise
