/*
 * Runs both sides of a key exchange and encrypts records with the key it yields. The client calls
 * PrepareUserCertificate, which keeps a fresh private key; the relay answers through
 * AnswerCertificate with its source key encrypted for that client; RegisterRspUserCertificate
 * decrypts and registers it. EncryptData and EncryptRecord use the registered key, which two other
 * methods can also set directly, and refuse to work while it is empty. The check code and key info
 * suffixes are added and checked without the keys.
 */
#include "deepsupervise/DeepSuperviseImpl.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "crypt/Base64.h"
#include "crypt/Md5Digest.h"
#include "crypt/RsaCipher.h"
#include "crypt/RsaKey.h"
#include "deepsupervise/CheckCode.h"
#include "deepsupervise/KeyInfoSuffix.h"
#include "deepsupervise/KeySettings.h"
#include "deepsupervise/RecordText.h"
#include "deepsupervise/StreamField.h"
#include "platform/Print.h"

#define DS_OPERATION(name) "dravo_deep_supervise::CDeepSuperviseImpl::" name

namespace dravo_deep_supervise {

namespace {

// Plain text is cut into 245-byte chunks, and each becomes one 256-byte cipher block, the size a
// 2048-bit modulus gives. PKCS#1 v1.5 padding needs at least 11 bytes of a block, and 245 + 11 =
// 256.
const int kChunkSize = 245;
const int kBlockSize = 256;
// Eight blocks fill the 2048-byte CipherText member, which limits a source key in a reply to 8 *
// 245 = 1960 characters.
const int kMaxCipherBlocks = 8;
const char kDigestTypeMd5 = '6';

const char kNullParam[] = "CDeepSuperviseImpl::%s, input param is NULL !\n";
const char kNotRegistered[] = "CDeepSuperviseImpl::%s, public key is not registerd !\n";
const char kStreamFailed[] = "CDeepSuperviseImpl::%s, struct to stream failed. retVal [%d]\n";

// Takes an int because types also arrive as plain characters from records and certificates, where
// the enum gives no guarantee of range.
bool ValidType(int type) {
    return type >= DS_ENCRYPT_RSA_PKCS1 && type <= DS_ENCRYPT_RSA_NO_PADDING;
}

// A text member within its width, terminated, for messages and comparisons.
template <size_t N>
std::string MemberText(const char (&member)[N]) {
    return std::string(member, strnlen(member, N));
}

// Cuts text to N - 1 characters, so a 31-byte AppID keeps 30, and zeroes the rest. The zero fill
// matters beyond termination: CheckKernelUserCertificate encrypts whole chunks that run past the
// key text. The member is cleared before the copy, so text must not point into it.
template <size_t N>
void CopyText(char (&member)[N], const char* text) {
    size_t length = strnlen(text, N - 1);
    memset(member, 0, N);
    memcpy(member, text, length);
}

// Hashes up to the terminator and leaves out whatever follows it in the member. Both ends of the
// exchange digest the authentication code through this function, so their results are comparable.
int Md5OfText(const char* text, size_t width, unsigned char digest[kDigestSize]) {
    return dravo_vbn::Md5Digest(text, static_cast<int>(strnlen(text, width)), digest);
}

// Zeroes a caller's buffer of outSize bytes; a negative size is no room at all.
void ZeroOut(char* out, int outSize) {
    memset(out, 0, std::max(outSize, 0));
}

// The framed text into out with its terminator; -2 when it does not fit.
int CopyFramed(const std::string& framed, char* out, int outSize, int* outLen) {
    // On -2 neither out nor outLen has been touched.
    if (framed.size() + 1 > static_cast<size_t>(std::max(outSize, 0))) {
        return -2;
    }
    ZeroOut(out, outSize);
    memcpy(out, framed.data(), framed.size());
    *outLen = static_cast<int>(framed.size());
    return 0;
}

}  // namespace

// Empty key arrays mean that no key is registered: the other methods test the first character of
// m_SourcePubKey for this.
CDeepSuperviseImpl::CDeepSuperviseImpl()
    : m_UserPubKey(),
      m_UserPrivateKey(),
      m_SourcePubKey(),
      m_SourceEncryptType(0),
      m_SourceAppID(),
      m_SourceKeyRegistrations(0) {}

// Sets key, type and AppID together, replacing the previous ones, so that they cannot come from
// different registrations. An empty pemText leaves the engine without a key.
void CDeepSuperviseImpl::RegisterSourceKey(const char* pemText, char encryptType, const char* appId) {
    CopyText(m_SourcePubKey, pemText);
    m_SourceEncryptType = encryptType;
    CopyText(m_SourceAppID, appId);
}

// Encrypts chunk by chunk with the registered key and writes raw cipher bytes. out is zeroed
// before data is read, so the two must not overlap. outLen is set on success alone. Empty input
// succeeds with length 0 if out has at least one byte.
int CDeepSuperviseImpl::EncryptData(const char* data, int length, DS_ENCRYPT_TYPE type, char* out,
                                    int outSize, int* outLen) {
    const char* name = DS_OPERATION("EncryptData");
    if (out == nullptr || outLen == nullptr || length < 0 || (data == nullptr && length > 0)) {
        dravo_vbn::Print(kNullParam, name);
        return -1;
    }
    if (m_SourcePubKey[0] == '\0') {
        dravo_vbn::Print(kNotRegistered, name);
        return -3;
    }
    ZeroOut(out, outSize);
    if (!ValidType(type)) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, encrypt type[%d] not support !\n", name,
                         static_cast<int>(type));
        return -1;
    }
    // 64-bit arithmetic keeps the rounding and the size test from overflowing for lengths near the
    // int limit. 500 bytes give 3 blocks, with chunks of 245, 245 and 10, and need an out of 769
    // bytes.
    int64_t blocks = (static_cast<int64_t>(length) + kChunkSize - 1) / kChunkSize;
    if (outSize < blocks * kBlockSize + 1) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, outbufLen is not bigger enough !\n", name);
        return -2;
    }
    for (int64_t i = 0; i < blocks; ++i) {
        int chunk = static_cast<int>(std::min<int64_t>(kChunkSize, length - i * kChunkSize));
        // Each block must be a whole 256 bytes: a key of any other size is refused here.
        if (dravo_vbn::RsaPublicEncryptTyped(data + i * kChunkSize, chunk, m_SourcePubKey,
                                             out + i * kBlockSize, kBlockSize, type) != kBlockSize) {
            dravo_vbn::Print("CDeepSuperviseImpl::%s, public_encrypt failed !\n", name);
            return -1;
        }
    }
    *outLen = static_cast<int>(blocks * kBlockSize);
    return 0;
}

// Uses the caller's buffer in turn for the serialised text, the cipher and the base64 text, so
// outSize must cover the largest of them. A 100-character text gives one block of 256 bytes, then
// 344 base64 characters, and 360 with the check code; out then needs 361 bytes.
template <class TRecord>
int CDeepSuperviseImpl::EncryptRecord(const char* operation, TRecord* record, char* out, int outSize,
                                      int* outLen, bool addCheckCode) {
    if (record == nullptr || out == nullptr || outLen == nullptr) {
        dravo_vbn::Print(kNullParam, operation);
        return -1;
    }
    if (m_SourcePubKey[0] == '\0') {
        dravo_vbn::Print(kNotRegistered, operation);
        return -3;
    }
    ZeroOut(out, outSize);
    if (!ValidType(m_SourceEncryptType)) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, encrypt type [%d] not support \n", operation,
                         m_SourceEncryptType);
        return -1;
    }
    int result = SerializeRecord(*record, out, outSize);
    if (result != 0) {
        return result;
    }
    std::string text;
    std::string encoded;
    try {
        // The text is copied out first because EncryptData zeroes its output before it reads its
        // input.
        text = out;
        ZeroOut(out, outSize);
        result = EncryptData(text.data(), static_cast<int>(text.size()),
                             static_cast<DS_ENCRYPT_TYPE>(m_SourceEncryptType), out, outSize, outLen);
        if (result != 0) {
            return result;
        }
        if (!dravo_vbn::Base64EncodeText(out, *outLen, encoded)) {
            return -1;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // The cast cannot turn a negative size into a huge one: EncryptData has just succeeded, which
    // takes an outSize of at least 1.
    if (encoded.size() + 1 > static_cast<size_t>(outSize)) {
        return -2;
    }
    ZeroOut(out, outSize);
    memcpy(out, encoded.data(), encoded.size());
    // A failure to add the code comes back as -2, whether room was short or the digest failed.
    if (addCheckCode && AddAdditionalEncryptedInfo(out, outSize) != 0) {
        return -2;
    }
    *outLen = static_cast<int>(strlen(out));
    return 0;
}

// The check code requested by the last argument is what CheckAdditionalEncryptedInfo later
// verifies and removes.
int CDeepSuperviseImpl::EncryptLocalSysInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) {
    return EncryptRecord(DS_OPERATION("EncryptLocalSysInfo"), info, out, outSize, outLen, true);
}

int CDeepSuperviseImpl::EncryptLocalSysInfo(TDSWindowsSystemInfo* info, char* out, int outSize, int* outLen) {
    return EncryptRecord(DS_OPERATION("EncryptLocalSysInfo"), info, out, outSize, outLen, true);
}

int CDeepSuperviseImpl::EncryptAdditionalInfo(TDSAdditionalInfo* info, char* out, int outSize, int* outLen) {
    return EncryptRecord(DS_OPERATION("EncryptAdditionalInfo"), info, out, outSize, outLen, false);
}

// Takes the same record as the first EncryptLocalSysInfo overload but leaves out the check code,
// so its result must not go to CheckAdditionalEncryptedInfo.
int CDeepSuperviseImpl::EncryptOfflineInfo(TDSOfflineInfo* info, char* out, int outSize, int* outLen) {
    return EncryptRecord(DS_OPERATION("EncryptOfflineInfo"), info, out, outSize, outLen, false);
}

// Tests the two pointers here and leaves the sizes to AppendStreamField, whose result is returned
// unchanged.
int CDeepSuperviseImpl::SubmitInfoToStream(char* stream, int streamSize, const char* field, int fieldLength) {
    if (stream == nullptr || field == nullptr) {
        dravo_vbn::Print(kNullParam, DS_OPERATION("SubmitInfoToStream"));
        return -1;
    }
    return AppendStreamField(stream, streamSize, field, fieldLength);
}

// The scan stops at size, so a text without a terminator counts as full and is refused. 344
// characters need a size of 344 + 16 + 1 = 361.
int CDeepSuperviseImpl::AddAdditionalEncryptedInfo(char* text, int size) {
    const char* name = DS_OPERATION("AddAdditionalEncryptedInfo");
    if (text == nullptr) {
        dravo_vbn::Print(kNullParam, name);
        return -1;
    }
    int length = static_cast<int>(strnlen(text, std::max(size, 0)));
    if (size < length + kCheckCodeLength + 1) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s,OutBuf too small,cannot add additional encrypted info!\n",
                         name);
        return -1;
    }
    // The code is written straight over the old terminator. ComputeCheckCode reads just the first
    // length characters, so this does not disturb its input, but the terminator must be set again
    // afterwards.
    if (!ComputeCheckCode(text, length, text + length)) {
        return -1;
    }
    text[length + kCheckCodeLength] = '\0';
    return 0;
}

// Undoes the additions in reverse: the key info suffix goes first, then the 16 characters before
// it are compared with a code computed afresh from the rest. The text is changed in place, so it
// must be writable.
bool CDeepSuperviseImpl::CheckAdditionalEncryptedInfo(char* text, int* length,
                                                      TDSAdditionalKeyInfo* keyInfo) {
    if (text == nullptr || strlen(text) < static_cast<size_t>(kCheckCodeLength)) {
        return false;
    }
    // A text without a suffix is checked as it is.
    ParseAdditionalKeyInfo(text, keyInfo, true);
    // Measured again because the parse above works on the writable text. With 360 characters left,
    // the first 344 are hashed and the last 16 compared; fewer than 16 make this negative.
    int remaining = static_cast<int>(strlen(text)) - kCheckCodeLength;
    char code[kCheckCodeLength];
    if (remaining < 0 || !ComputeCheckCode(text, remaining, code) ||
        memcmp(code, text + remaining, kCheckCodeLength) != 0) {
        return false;
    }
    // Leaves the bare base64 text. Checking the same buffer again would take its last 16
    // characters for a code.
    memset(text + remaining, 0, kCheckCodeLength);
    if (length != nullptr) {
        *length = remaining;
    }
    return true;
}

// Status "2" and keyFlag 1 append "@1@1@2@1". Just the first character of status is used, so it
// must not be empty, and keyFlag must be 0 to 9 to stay one digit. This suffix belongs after the
// check code, since CheckAdditionalEncryptedInfo handles it first.
int CDeepSuperviseImpl::AddAdditionalKeyInfo(char* text, int size, int* outLen, const char* status,
                                             int keyFlag) {
    const char* name = DS_OPERATION("AddAdditionalKeyInfo");
    if (text == nullptr || outLen == nullptr || status == nullptr) {
        dravo_vbn::Print(kNullParam, name);
        return -1;
    }
    int length = static_cast<int>(strnlen(text, std::max(size, 0)));
    const int added = 8;
    if (size < length + added + 1) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s,OutBuf too small,cannot add version info!\n", name);
        return -1;
    }
    const char suffix[added + 1] = {'@', '1', '@', '1', '@', status[0], '@', static_cast<char>('0' + keyFlag),
                                    '\0'};
    memcpy(text + length, suffix, sizeof suffix);
    *outLen = length + added;
    return 0;
}

// Starts the client's side. Each call that gets past the argument and type checks replaces the key
// pair, so the answer must be registered in this same object before the next call; an answer to an
// earlier certificate no longer matches the private key kept here.
int CDeepSuperviseImpl::PrepareUserCertificate(TDSUserInfo* userInfo, char* out, int outSize, int* outLen) {
    const char* name = DS_OPERATION("PrepareUserCertificate");
    if (userInfo == nullptr || out == nullptr || outLen == nullptr) {
        dravo_vbn::Print(kNullParam, name);
        return -1;
    }
    if (!ValidType(userInfo->EncryptType)) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, Encryptype [%d] not support !\n", name,
                         userInfo->EncryptType);
        dravo_vbn::Print("CDeepSuperviseImpl::%s, prepare failed. retVal [%d]\n", name, -1);
        return -1;
    }
    // A failed generation leaves both keys empty; the relay then refuses the certificate.
    std::string publicPem;
    std::string privatePem;
    // A PEM text that would leave no room for the terminator counts as a failure, because CopyText
    // would cut it silently.
    if (dravo_vbn::GenerateRsaKeyPair(publicPem, privatePem) != 0 ||
        publicPem.size() >= sizeof m_UserPubKey || privatePem.size() >= sizeof m_UserPrivateKey) {
        publicPem.clear();
        privatePem.clear();
    }
    CopyText(m_UserPubKey, publicPem.c_str());
    CopyText(m_UserPrivateKey, privatePem.c_str());

    TDSUserCertificate certificate = {};
    CopyText(certificate.PubKey, m_UserPubKey);
    certificate.EncryptType = userInfo->EncryptType;
    CopyText(certificate.AppID, MemberText(userInfo->AppID).c_str());
    // The code itself is not carried, just its digest, which CheckKernelUserCertificate compares
    // with one made from its own TDSUserInfo.
    if (Md5OfText(userInfo->AuthCode, sizeof userInfo->AuthCode, certificate.AuthCodeDigest) != 0) {
        return -1;
    }
    certificate.DigestLength = kDigestSize;
    // An early test on the raw stream length. Framing and base64 make the text longer, so
    // CopyFramed decides in the end: a 485-byte stream passes here with a 500-byte buffer but
    // needs 653.
    if (outSize < StreamLength(certificate)) {
        dravo_vbn::Print(kStreamFailed, name, -2);
        return -2;
    }
    std::string stream;
    std::string framed;
    if (!WriteStream(certificate, stream) || !FrameBase64(stream, framed)) {
        return -1;
    }
    return CopyFramed(framed, out, outSize, outLen);
}

// Ends the client's side and depends on the private key from PrepareUserCertificate. The cipher's
// digest is compared before decryption, and the key is registered after every block has been
// decrypted, so a failure leaves the earlier source key in place.
int CDeepSuperviseImpl::RegisterRspUserCertificate(const char* replyText) {
    const char* name = DS_OPERATION("RegisterRspUserCertificate");
    if (replyText == nullptr) {
        dravo_vbn::Print(kNullParam, name);
        return -1;
    }
    std::string stream;
    TDSRspUserCertificate reply = {};
    if (!UnframeBase64(replyText, stream) || !ReadStream(stream, &reply)) {
        return -1;
    }
    bool verified = false;
    unsigned char digest[kDigestSize];
    // The cipher member holds at most 8 blocks and each decrypts into a 256-byte buffer, so 2048
    // bytes suffice; the extra zero ends the text.
    char key[kMaxCipherBlocks * kBlockSize + 1] = {};
    int keyLength = 0;
    if (reply.DigestType != kDigestTypeMd5) {
        // A received digest part may fill all 33 bytes, so the copy has one more for the
        // terminator that %s needs.
        char received[sizeof reply.CipherDigest + 1] = {};
        memcpy(received, reply.CipherDigest, sizeof reply.CipherDigest);
        dravo_vbn::Print(
            "CDeepSuperviseImpl::%s, DgstType [%d] not support \n And SourceDgstType is [%d]\n srcdgstrlt "
            "is[%s]\n srcdgstlen is[%d]\n",
            name, kDigestTypeMd5, reply.DigestType, received, reply.DigestLength);
    } else if (dravo_vbn::Md5Digest(reply.CipherText, reply.CipherLength, digest) != 0 ||
               memcmp(digest, reply.CipherDigest, kDigestSize) != 0) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, MD5 check failed !\n", name);
    } else if (!ValidType(reply.UserEncryptType)) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, pub key type[%d] not support !\n", name,
                         reply.UserEncryptType);
    } else {
        verified = true;
        // The first failed block ends the loop. A reply without blocks skips it and registers an
        // empty key, which counts as none.
        for (int i = 0; verified && i < reply.CipherLength / kBlockSize; ++i) {
            unsigned char plain[kBlockSize];
            int plainLength = dravo_vbn::RsaPrivateDecryptTyped(reply.CipherText + i * kBlockSize, kBlockSize,
                                                                m_UserPrivateKey, plain, sizeof plain,
                                                                reply.UserEncryptType);
            if (plainLength < 0) {
                dravo_vbn::Print("CDeepSuperviseImpl::%s, private_decrypt failed !\n", name);
                verified = false;
            } else {
                // Joins the chunks into one PEM text. A 600-character key arrives as 3 chunks, 735
                // bytes, and the 135 zeros at its end terminate it.
                memcpy(key + keyLength, plain, plainLength);
                keyLength += plainLength;
            }
        }
    }
    if (!verified) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, register certificate failed. retVal [%d]\n", name, -1);
        return -1;
    }
    RegisterSourceKey(key, reply.SourceEncryptType, reply.SourceAppID);
    return 0;
}

// The one-time limit covers this method alone: a certificate reply or a built-in key can still
// replace the key and does not count. Failed calls do not use up the one registration.
int CDeepSuperviseImpl::RegisterSourcePubKey(TDSSourcePubKey* key) {
    const char* name = DS_OPERATION("RegisterSourcePubKey");
    if (key == nullptr || key->PubKey[0] == '\0') {
        dravo_vbn::Print(kNullParam, name);
        return -1;
    }
    if (m_SourceKeyRegistrations > 0) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, RegisterSourcePubKey can only be used one time.\n", name);
        return -1;
    }
    RegisterSourceKey(MemberText(key->PubKey).c_str(), key->EncryptType, MemberText(key->AppID).c_str());
    ++m_SourceKeyRegistrations;
    return 0;
}

// Replaces any registered key, so a missing setting also removes the one before it.
void CDeepSuperviseImpl::RegisterBuiltinSourcePubKey(bool useFirstKey) {
    std::string key =
        ReadKeySetting(useFirstKey ? KEY_FIRST_SOURCE : KEY_SECOND_SOURCE, sizeof m_SourcePubKey - 1);
    RegisterSourceKey(key.c_str(), DS_ENCRYPT_RSA_PKCS1, "1");
}

// Compares the AppID and the authentication digest with userInfo, then encrypts the source key
// with the client's public key into reply. A digest mismatch gives -3, other failures -1. The
// pointers are not tested here; AnswerCertificate passes its own records.
int CDeepSuperviseImpl::CheckKernelUserCertificate(TDSUserInfo* userInfo, TDSUserCertificate* certificate,
                                                   TDSSourcePubKey* sourceKey, TDSRspUserCertificate* reply) {
    const char* name = DS_OPERATION("CheckKernelUserCertificate");
    std::string userAppId = MemberText(userInfo->AppID);
    std::string certificateAppId = MemberText(certificate->AppID);
    if (userAppId != certificateAppId) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, appId check failed. UserAppID[%s], UserCert AppID[%s] !\n",
                         name, userAppId.c_str(), certificateAppId.c_str());
        return -1;
    }
    if (!ValidType(certificate->EncryptType)) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, encrypt type [%d] not support\n", name,
                         certificate->EncryptType);
        return -1;
    }
    unsigned char digest[kDigestSize];
    if (Md5OfText(userInfo->AuthCode, sizeof userInfo->AuthCode, digest) != 0 ||
        memcmp(digest, certificate->AuthCodeDigest, kDigestSize) != 0) {
        dravo_vbn::Print("CDeepSuperviseImpl::%s, md5 check faield\n", name);
        return -3;
    }
    // Whole chunks of the zero-filled member: the last one carries zeros after the key text.
    int keyLength = static_cast<int>(strnlen(sourceKey->PubKey, sizeof sourceKey->PubKey));
    // Rounds up: 1960 characters give 8 chunks, while 1961 give 9 and are refused, since a ninth
    // block would run past CipherText. No key text gives 0 chunks and a reply with an empty
    // cipher.
    int chunks = (keyLength + kChunkSize - 1) / kChunkSize;
    if (chunks > kMaxCipherBlocks) {
        return -1;
    }
    std::string certificateKey = MemberText(certificate->PubKey);
    for (int i = 0; i < chunks; ++i) {
        if (dravo_vbn::RsaPublicEncryptTyped(sourceKey->PubKey + i * kChunkSize, kChunkSize,
                                             certificateKey.c_str(), reply->CipherText + i * kBlockSize,
                                             kBlockSize, certificate->EncryptType) != kBlockSize) {
            dravo_vbn::Print("CDeepSuperviseImpl::%s, public_encrypt faield\n", name);
            return -1;
        }
    }
    CopyText(reply->UserAppID, userAppId.c_str());
    reply->UserEncryptType = certificate->EncryptType;
    reply->SourceEncryptType = sourceKey->EncryptType;
    CopyText(reply->SourceAppID, MemberText(sourceKey->AppID).c_str());
    reply->DigestType = kDigestTypeMd5;
    reply->CipherLength = chunks * kBlockSize;
    // Must follow the loop, as it covers the finished cipher. RegisterRspUserCertificate
    // recomputes it over the same CipherLength bytes.
    if (dravo_vbn::Md5Digest(reply->CipherText, reply->CipherLength, reply->CipherDigest) != 0) {
        return -1;
    }
    reply->DigestLength = kDigestSize;
    return 0;
}

// The relay's side, shared by the two public checks, which differ in their failure message and in
// whether a source key is required.
int CDeepSuperviseImpl::AnswerCertificate(const char* operation, const char* failureFormat,
                                          bool needSourceKey, TDSUserInfo* userInfo,
                                          const char* certificateText, char* out, int outSize, int* outLen) {
    if (userInfo == nullptr || certificateText == nullptr || out == nullptr || outLen == nullptr) {
        dravo_vbn::Print(kNullParam, operation);
        return -1;
    }
    // Without this requirement an empty key goes on, and a client that passes the checks gets a
    // reply with no cipher blocks.
    if (needSourceKey && m_SourcePubKey[0] == '\0') {
        return -3;
    }
    std::string stream;
    TDSUserCertificate certificate = {};
    if (!UnframeBase64(certificateText, stream) || !ReadStream(stream, &certificate)) {
        return -1;
    }
    // A key too long for the member is cut here and then refused by its chunk count.
    TDSSourcePubKey sourceKey = {};
    CopyText(sourceKey.PubKey, m_SourcePubKey);
    sourceKey.EncryptType = m_SourceEncryptType;
    CopyText(sourceKey.AppID, m_SourceAppID);
    TDSRspUserCertificate reply = {};
    int result = CheckKernelUserCertificate(userInfo, &certificate, &sourceKey, &reply);
    if (result != 0) {
        dravo_vbn::Print(failureFormat, operation, result);
        return result;
    }
    if (outSize < StreamLength(reply)) {
        dravo_vbn::Print(kStreamFailed, operation, -2);
        return -2;
    }
    std::string framed;
    // stream still holds the client's certificate; WriteStream clears it before writing the reply.
    if (!WriteStream(reply, stream) || !FrameBase64(stream, framed)) {
        return -1;
    }
    return CopyFramed(framed, out, outSize, outLen);
}

// Insists on a registered source key and returns -3 without one.
int CDeepSuperviseImpl::CheckProxyUserCertificate(TDSUserInfo* userInfo, const char* certificateText,
                                                  char* out, int outSize, int* outLen) {
    return AnswerCertificate(DS_OPERATION("CheckProxyUserCertificate"),
                             "CDeepSuperviseImpl::%s, check certificate failed. retVal [%d]\n", true,
                             userInfo, certificateText, out, outSize, outLen);
}

// Checks the client in the same way but also answers while no source key is registered.
int CDeepSuperviseImpl::CheckSourceEncryptCertificate(TDSUserInfo* userInfo, const char* certificateText,
                                                      char* out, int outSize, int* outLen) {
    return AnswerCertificate(DS_OPERATION("CheckSourceEncryptCertificate"),
                             "CDeepSuperviseImpl::%s, check kernel certificate failed. retVal [%d]\n", false,
                             userInfo, certificateText, out, outSize, outLen);
}

// The date and time are those at which this source was compiled. The result is the length of the
// whole text, even when size cuts it: the 34 characters need a size of 35, so a result of size or
// more means a shortened text.
int CDeepSuperviseImpl::GetVersion(char* out, int size) {
    if (out == nullptr) {
        return -1;
    }
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char monthName[16] = {};
    int day = 0;
    int year = 0;
    sscanf(__DATE__, "%15s %d %d", monthName, &day, &year);
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        // "Mar" matches index 2 and gives month 3, printed as 03.
        if (strncasecmp(monthName, kMonths[i], 3) == 0) {
            month = i + 1;
        }
    }
    return snprintf(out, std::max(size, 0), "%s_%04d%02d%02d.%s", "Nopra_DS_1.02.00", year, month, day,
                    __TIME__);
}

}  // namespace dravo_deep_supervise
