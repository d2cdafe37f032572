// The supervision engine: the registered source key, the client's key pair, encryption of the records and
// both sides of the certificate exchange. Not thread-safe: one caller at a time.
#pragma once

#include "deepsupervise/CertificateStream.h"
#include "deepsupervise/DeepSuperviseApi.h"

namespace dravo_deep_supervise {

class CDeepSuperviseImpl : public CDeepSuperviseApi {
public:
    CDeepSuperviseImpl();

    int PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize, int* outLen) override;
    int RegisterRspUserCertificate(const char* replyText) override;
    void RegisterBuiltinSourcePubKey(bool useFirstKey) override;
    int AddAdditionalKeyInfo(char* text, int size, int* outLen, const char* status, int keyFlag) override;
    int CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out, int outSize,
                                  int* outLen) override;
    int CheckSourceEncryptCertificate(TDSUserInfo* userInfo, const char* certificateText, char* out,
                                      int outSize, int* outLen) override;
    int RegisterSourcePubKey(TDSSourcePubKey* key) override;
    int GetVersion(char* out, int size) override;
    int EncryptData(const char* data, int length, DS_ENCRYPT_TYPE type, char* out, int outSize,
                    int* outLen) override;
    int EncryptLocalSysInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) override;
    int EncryptLocalSysInfo(TDSWindowsSystemInfo* info, char* out, int outSize, int* outLen) override;
    int EncryptAdditionalInfo(TDSAdditionalInfo* info, char* out, int outSize, int* outLen) override;
    int EncryptOfflineInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) override;
    int SubmitInfoToStream(char* stream, int streamSize, const char* field, int fieldLength) override;
    int AddAdditionalEncryptedInfo(char* text, int size) override;
    bool CheckAdditionalEncryptedInfo(char* text, int* length, TDSAdditionalKeyInfo* keyInfo) override;

    // The relay's check of a client's certificate, and the reply's content: the source key encrypted in
    // 245-byte chunks with the certificate's key and padding. 0, -1, or -3 for a wrong authentication code.
    int CheckKernelUserCertificate(TDSUserInfo* userInfo, TDSUserCertificate* certificate,
                                   TDSSourcePubKey* sourceKey, TDSRspUserCertificate* reply);

private:
    template <class TRecord>
    int EncryptRecord(const char* operation, TRecord* record, char* out, int outSize, int* outLen,
                      bool addCheckCode);
    int AnswerCertificate(const char* operation, const char* failureFormat, bool needSourceKey,
                          TDSUserInfo* userInfo, const char* certificateText, char* out, int outSize,
                          int* outLen);
    void RegisterSourceKey(const char* pemText, char encryptType, const char* appId);

    char m_UserPubKey[4096];
    char m_UserPrivateKey[4096];
    char m_SourcePubKey[4096];  // empty: no key registered
    char m_SourceEncryptType;
    char m_SourceAppID[64];
    int m_SourceKeyRegistrations;  // successful RegisterSourcePubKey calls
};

}  // namespace dravo_deep_supervise
