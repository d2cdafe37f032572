// The exported supervision object: forwards to its engine, and itself collects the machine's information
// and decrypts texts made with the second built-in key.
#pragma once

#include <memory>

#include "DeepSuperviseUserApi.h"
#include "deepsupervise/DeepSuperviseApi.h"

namespace dravo_deep_supervise {

// Keeps no state but the engine, which holds the registered source key and the client's key pair.
// Calls therefore depend on earlier ones: a key registered through one method is what a later
// encryption uses, and GetBuiltinKeyLocalSystemInfo registers a built-in key itself. The class
// adds no lock, and the engine serves one caller at a time, so callers on several threads must
// take turns.
class CDeepSuperviseUserApiImpl : public CDeepSuperviseUserApi {
public:
    // Takes ownership of engine.
    explicit CDeepSuperviseUserApiImpl(CDeepSuperviseApi* engine);
    // The base class can be copied, but a copy here would have to share or duplicate the engine
    // that one object owns.
    CDeepSuperviseUserApiImpl(const CDeepSuperviseUserApiImpl&) = delete;
    CDeepSuperviseUserApiImpl& operator=(const CDeepSuperviseUserApiImpl&) = delete;

    int PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize, int* outLen) override;
    int RegisterRspUserCertificate(const char* replyText) override;
    int GetUserLocalSystemInfo(char* out, int outSize, int* outLen, char* status) override;
    int GetOfflineInfo(char* out, int outSize, int* outLen, const char* investorTel,
                       const char* investorID) override;
    int GetBuiltinKeyLocalSystemInfo(char* out, int outSize, int* outLen, char* status,
                                     bool useFirstKey) override;
    int EncryptAdditionalInfo(TDSAdditionalInfo* info, char* out, int outSize, int* outLen) override;
    int EncryptOfflineInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) override;
    int SubmitInfoToStream(char* stream, int streamSize, const char* field, int fieldLength) override;
    bool CheckAdditionalEncryptedInfo(char* text, int* length, TDSAdditionalKeyInfo* keyInfo) override;
    int CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out, int outSize,
                                  int* outLen) override;
    int CheckSourceEncryptCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                      int outSize, int* outLen) override;
    int RegisterSourcePubKey(TDSSourcePubKey* key) override;
    int Reserved(int, int, int, int, int) override;
    int EncryptData(const char* data, int length, DS_ENCRYPT_TYPE type, char* out, int outSize,
                    int& outLen) override;
    int GetVersion(char* out, int size) override;
    bool DecryptData(const char* text, char* out, int outSize) override;

private:
    // Set once by the constructor and used by the methods without a null check, so the constructor
    // must be given a real engine.
    std::unique_ptr<CDeepSuperviseApi> m_pEngine;
};

}  // namespace dravo_deep_supervise
