// The process-wide owner of the terminal-supervision object: serialises every API object's use of it and
// caches its two expensive results, the prepared certificate request and the collected local information.
#pragma once

#include <memory>
#include <string>

#include "DeepSuperviseUserApi.h"
#include "platform/ProcessLock.h"

class CQrvcDSApiHolder {
public:
    // Bytes of each cached result; a longer one is used but not cached.
    static const int CACHE_SIZE = 8192;

    CQrvcDSApiHolder();
    ~CQrvcDSApiHolder();
    CQrvcDSApiHolder(const CQrvcDSApiHolder&) = delete;
    CQrvcDSApiHolder& operator=(const CQrvcDSApiHolder&) = delete;

    // The framed certificate request for userInfo (out gets it and its terminator): the cached one when it
    // was made for the same 49 bytes, else a fresh one (a new key pair). 0, -2 when out is too small, or
    // the engine's negative result.
    int PrepareUserCertificate(dravo_deep_supervise::TDSUserInfo* userInfo, char* out, int outSize,
                               int* outLen);
    // Registers the source key of a joined certificate reply: 0 (also when certified already), -1 when the
    // reply does not verify.
    int RegisterRspUserCertificate(const char* replyText);
    // This machine's encrypted information, collected once after certification: 0; -1 when out cannot
    // hold the cached information; -2 before certification; or the engine's negative result.
    int GetUserLocalSystemInfo(char* out, int outSize, int* outLen, char* status);
    bool IsCertified();
    bool HasLocalInfo();
    // 32 lower-case hex digits of the MD5 of the cached local information; empty until it is collected.
    std::string GetLocalInfoHash();
    // A relay's check of a client's certificate, answered with the registered source key.
    int CheckProxyUserCertificate(dravo_deep_supervise::TDSUserInfo* userInfo, const char* certificateText,
                                  char* out, int outSize, int* outLen);

private:
    enum {
        STATE_CREATED = 1,
        STATE_CERTIFICATE_CACHED = 2,
        STATE_CERTIFIED = 4,
        STATE_LOCAL_INFO_CACHED = 8,
    };

    std::unique_ptr<dravo_deep_supervise::CDeepSuperviseUserApi> m_pApi;
    dravo_vbn::CProcessLock m_Lock;
    int m_nState;
    char m_mCertificatedData[CACHE_SIZE];
    int m_nCertificatedLength;
    char m_mLocalInfoData[CACHE_SIZE];
    int m_nLocalInfoLength;
    char m_cLocalInfoStatus;
    // The user information the cached certificate request was made for.
    dravo_deep_supervise::TDSUserInfo m_UserInfo;
    std::string m_LocalInfoHash;
};

// The process's holder, made by InitQrvcDSApiHolder at load.
CQrvcDSApiHolder* GetDSApiHolder();
// Makes the holder and its supervision object; first in the load order after the field catalogue.
void InitQrvcDSApiHolder();

// The process-wide certificate type: '1' at load, then the AppIDType of the last certification reply.
// Logins keep the application's MAC and IP address with '3' or '4'.
char GetDSCertificateType();
void SetDSCertificateType(char type);
