/*
 * Passes certificate, key and encryption calls straight to the engine and returns its results
 * unchanged. The machine's record and the offline record are first built on the stack, then handed
 * to the engine for encryption. The built-in-key call wraps that in a key registration before and
 * a suffix after. DecryptData goes the other way, through check code, suffix and base64 down to
 * the RSA blocks. Registered keys live in the engine, so a call that registers one affects later
 * encryptions.
 */
#include "deepsupervise/DeepSuperviseUserApiImpl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "crypt/Base64.h"
#include "crypt/RsaCipher.h"
#include "deepsupervise/CheckCode.h"
#include "deepsupervise/KeySettings.h"
#include "deepsupervise/LocalSystemInfo.h"
#include "platform/Print.h"

namespace dravo_deep_supervise {

namespace {

// Holds a text of up to 4095 characters with its terminator; the private key's PEM text has the
// same limit.
const int kWorkSize = 4096;
// An RSA block is as long as the key's modulus, so 256 bytes means 2048-bit keys.
const int kBlockSize = 256;
const int kMaxPlainText = 2048;
const char kDecodeFailed[] = "decode failed!";

void ReportFailure(const char* operation, int result) {
    dravo_vbn::Print("%s failed. retVal [%d]\n", operation, result);
}

}  // namespace

CDeepSuperviseUserApiImpl::CDeepSuperviseUserApiImpl(CDeepSuperviseApi* engine) : m_pEngine(engine) {}

int CDeepSuperviseUserApiImpl::PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize,
                                                      int* outLen) {
    return m_pEngine->PrepareUserCertificate(userInfo, out, outSize, outLen);
}

int CDeepSuperviseUserApiImpl::RegisterRspUserCertificate(const char* replyText) {
    return m_pEngine->RegisterRspUserCertificate(replyText);
}

// A null status fails with -1 before anything is collected. Any result but 0 is printed and also
// returned.
int CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo(char* out, int outSize, int* outLen, char* status) {
    TDSWindowsSystemInfo info = {};
    int result = -1;
    if (status != nullptr) {
        CollectWindowsSystemInfo(&info);
        result = m_pEngine->EncryptLocalSysInfo(&info, out, outSize, outLen);
    }
    if (result != 0) {
        ReportFailure("dravo_deep_supervise::CDeepSuperviseUserApiImpl::GetUserLocalSystemInfo", result);
    }
    // Set even when the encryption failed, because the collection before it is complete and its
    // status known.
    if (status != nullptr) {
        *status = info.CompletenessStatus;
    }
    return result;
}

int CDeepSuperviseUserApiImpl::GetOfflineInfo(char* out, int outSize, int* outLen, const char* investorTel,
                                              const char* investorID) {
    // Not initialised here; BuildOfflineInfo clears the whole record before filling it.
    TDSOfflineInfo info;
    BuildOfflineInfo(investorTel, investorID, &info);
    int result = m_pEngine->EncryptLocalSysInfo(&info, out, outSize, outLen);
    if (result != 0) {
        ReportFailure("dravo_deep_supervise::CDeepSuperviseUserApiImpl::GetOfflineInfo", result);
    }
    return result;
}

// The order matters: the engine encrypts with the source key registered at that moment, so the
// built-in key goes in first. It is not taken out again afterwards. A negative result ends the
// call before a suffix is added. The suffix goes into the same buffer, so out needs room for both.
int CDeepSuperviseUserApiImpl::GetBuiltinKeyLocalSystemInfo(char* out, int outSize, int* outLen, char* status,
                                                            bool useFirstKey) {
    m_pEngine->RegisterBuiltinSourcePubKey(useFirstKey);
    int result = GetUserLocalSystemInfo(out, outSize, outLen, status);
    if (result < 0) {
        return result;
    }
    return m_pEngine->AddAdditionalKeyInfo(out, outSize, outLen, status, useFirstKey ? 1 : 0);
}

int CDeepSuperviseUserApiImpl::EncryptAdditionalInfo(TDSAdditionalInfo* info, char* out, int outSize,
                                                     int* outLen) {
    return m_pEngine->EncryptAdditionalInfo(info, out, outSize, outLen);
}

int CDeepSuperviseUserApiImpl::EncryptOfflineInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) {
    return m_pEngine->EncryptOfflineInfo(info, out, outSize, outLen);
}

int CDeepSuperviseUserApiImpl::SubmitInfoToStream(char* stream, int streamSize, const char* field,
                                                  int fieldLength) {
    return m_pEngine->SubmitInfoToStream(stream, streamSize, field, fieldLength);
}

bool CDeepSuperviseUserApiImpl::CheckAdditionalEncryptedInfo(char* text, int* length,
                                                             TDSAdditionalKeyInfo* keyInfo) {
    return m_pEngine->CheckAdditionalEncryptedInfo(text, length, keyInfo);
}

int CDeepSuperviseUserApiImpl::CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText,
                                                         char* out, int outSize, int* outLen) {
    return m_pEngine->CheckProxyUserCertificate(userInfo, certificateText, out, outSize, outLen);
}

int CDeepSuperviseUserApiImpl::CheckSourceEncryptCertificate(TDSUserInfo* userInfo,
                                                             const char* certificateText, char* out,
                                                             int outSize, int* outLen) {
    return m_pEngine->CheckSourceEncryptCertificate(userInfo, certificateText, out, outSize, outLen);
}

int CDeepSuperviseUserApiImpl::RegisterSourcePubKey(TDSSourcePubKey* key) {
    return m_pEngine->RegisterSourcePubKey(key);
}

int CDeepSuperviseUserApiImpl::Reserved(int, int, int, int, int) {
    return 0;
}

int CDeepSuperviseUserApiImpl::EncryptData(const char* data, int length, DS_ENCRYPT_TYPE type, char* out,
                                           int outSize, int& outLen) {
    return m_pEngine->EncryptData(data, length, type, out, outSize, &outLen);
}

int CDeepSuperviseUserApiImpl::GetVersion(char* out, int size) {
    return m_pEngine->GetVersion(out, size);
}

// On success out holds the terminated plain text. On failure it gets a message cut to outSize, so
// a caller must look at the result before using the text; a null text or out writes nothing.
bool CDeepSuperviseUserApiImpl::DecryptData(const char* text, char* out, int outSize) {
    if (text == nullptr || out == nullptr) {
        return false;
    }
    // A negative size counts as 0, with which snprintf writes nothing.
    size_t room = std::max(outSize, 0);
    // The engine's check takes writable text, so it gets a copy and the caller's text stays as it
    // was.
    char work[kWorkSize] = {};
    size_t textLength = strlen(text);
    if (textLength >= sizeof work) {
        snprintf(out, room, "%s", kDecodeFailed);
        return false;
    }
    memcpy(work, text, textLength);
    // The suffix's version character names the padding of the blocks.
    TDSAdditionalKeyInfo keyInfo = {};
    int length = 0;
    bool verified = m_pEngine->CheckAdditionalEncryptedInfo(work, &length, &keyInfo);
    if (!verified) {
        // The base64 text still ends before the code that failed.
        length = std::max(static_cast<int>(strlen(work)) - kCheckCodeLength, 0);
    }
    std::string cipher;
    std::string plain;
    std::string privateKey;
    try {
        // Decoded even when the check failed, so that text which is not base64 gets its own
        // message.
        int cipherLength = dravo_vbn::Base64DecodeText(work, length, cipher);
        if (cipherLength <= 0) {
            snprintf(out, room, "Base64Decode failed !");
            return false;
        }
        // The loop reads whole blocks: 1024 bytes make four, while 1000 would leave 232 and the
        // last read would pass the end.
        if (!verified || cipherLength % kBlockSize != 0) {
            snprintf(out, room, "%s", kDecodeFailed);
            return false;
        }
        privateKey = ReadKeySetting(KEY_MODULE_PRIVATE, kWorkSize - 1);
        for (int offset = 0; offset < cipherLength; offset += kBlockSize) {
            unsigned char block[kBlockSize];
            int blockLength = dravo_vbn::RsaPrivateDecryptTyped(
                reinterpret_cast<const unsigned char*>(cipher.data()) + offset, kBlockSize,
                privateKey.c_str(), block, sizeof block, keyInfo.Version);
            // The sign is tested first, since a negative length would wrap in the unsigned sum.
            // With 1960 bytes gathered, a block of 88 still fits the 2048 and one of 89 fails.
            if (blockLength < 0 || plain.size() + blockLength > static_cast<size_t>(kMaxPlainText)) {
                snprintf(out, room, "%s", kDecodeFailed);
                return false;
            }
            plain.append(reinterpret_cast<const char*>(block), blockLength);
        }
    } catch (const std::bad_alloc&) {
        snprintf(out, room, "%s", kDecodeFailed);
        return false;
    }
    // The terminator counts too: 100 bytes of plain text need an outSize of 101.
    if (plain.size() + 1 > room) {
        snprintf(out, room, "Output Buffer too short, min size[%d] !", static_cast<int>(plain.size() + 1));
        return false;
    }
    memcpy(out, plain.data(), plain.size());
    out[plain.size()] = '\0';
    return true;
}

}  // namespace dravo_deep_supervise
