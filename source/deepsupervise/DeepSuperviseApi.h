// The supervision engine's interface, behind the exported one.
#pragma once

#include "DeepSuperviseUserApi.h"

namespace dravo_deep_supervise {

class CDeepSuperviseApi {
public:
    // A fresh engine, or null when it cannot be allocated.
    static CDeepSuperviseApi* CreateDeepSuperviseApi();

    virtual int PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize, int* outLen) = 0;
    virtual int RegisterRspUserCertificate(const char* replyText) = 0;
    // The first or second built-in source key with type '1' and AppID "1"; a missing key setting leaves
    // no key registered.
    virtual void RegisterBuiltinSourcePubKey(bool useFirstKey) = 0;
    // Appends "@1@1@", the status character, "@" and '0' + keyFlag.
    virtual int AddAdditionalKeyInfo(char* text, int size, int* outLen, const char* status, int keyFlag) = 0;
    virtual int CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                          int outSize, int* outLen) = 0;
    virtual int CheckSourceEncryptCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                              int outSize, int* outLen) = 0;
    virtual int RegisterSourcePubKey(TDSSourcePubKey* key) = 0;
    virtual int GetVersion(char* out, int size) = 0;
    virtual int EncryptData(const char* data, int length, DS_ENCRYPT_TYPE type, char* out, int outSize,
                            int* outLen) = 0;
    // Serialised, encrypted, written as base64 and followed by the check code.
    virtual int EncryptLocalSysInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) = 0;
    virtual int EncryptLocalSysInfo(TDSWindowsSystemInfo* info, char* out, int outSize, int* outLen) = 0;
    // Serialised, encrypted and written as base64, without a check code.
    virtual int EncryptAdditionalInfo(TDSAdditionalInfo* info, char* out, int outSize, int* outLen) = 0;
    virtual int EncryptOfflineInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) = 0;
    virtual int SubmitInfoToStream(char* stream, int streamSize, const char* field, int fieldLength) = 0;
    // Appends the check code of the text; -1 when size cannot hold it and a terminator.
    virtual int AddAdditionalEncryptedInfo(char* text, int size) = 0;
    virtual bool CheckAdditionalEncryptedInfo(char* text, int* length, TDSAdditionalKeyInfo* keyInfo) = 0;
    virtual ~CDeepSuperviseApi();
};

}  // namespace dravo_deep_supervise
