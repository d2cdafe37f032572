/*
 * Makes and checks password hashes and decrypts a password kept in a file. A login hash of user
 * and password comes from encodeSha256; encodeDBPasswd turns that hash into a salted value for
 * storage, and compareSaltSha256 repeats the derivation with the stored salt to check it. Apart
 * from these, getPrivateDecrypt restores a private key from its key file and uses it on the
 * password file. OpenSSL work runs under a library pass, and failures are reported to the event
 * monitor, with unusable files or arguments in the decrypt path ending the process.
 */
#include "crypt/PasswordHelpers.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>

#include "LocalEncrypt.h"
#include "crypt/Base64.h"
#include "crypt/KeyFileLayout.h"
#include "crypt/OpenSslHandles.h"
#include "crypt/RsaCipher.h"
#include "datastruct/HexEncoder.h"
#include "event/EventMonitor.h"
#include "platform/Descriptor.h"

#include "sslnetwork/SslLibraryGate.h"

namespace dravo_vbn {

namespace {

const char kCategory[] = "crypt";
const int kSha256Bytes = 32;
// Two hex characters per byte, 64 in all, without a terminator.
const int kSha256TextLength = 2 * kSha256Bytes;
const int kKeyFileReadSize = 8192;
// One byte more than the longest PEM text, for the terminator RestoreKeyFile adds.
const int kPemBufferSize = kKeyFileMaxPemLength + 1;
const int kPasswordBlockSize = 256;

// The messages are GBK, as every text of the trading system.
// "UserID Passwd OutBuf不能为NULL"
const char kMsgNullArgument[] =
    "UserID Passwd OutBuf\xb2\xbb\xc4\xdc\xce\xaa"
    "NULL";
// "BufSize[%d] 太小\n"
const char kMsgShaBufSize[] = "BufSize[%d] \xcc\xab\xd0\xa1\n";
// "Sha256Passwd和OutBuf不能为NULL或者BufSize太小\n"
const char kMsgDbArgument[] =
    "Sha256Passwd\xba\xcd"
    "OutBuf\xb2\xbb\xc4\xdc\xce\xaa"
    "NULL\xbb\xf2\xd5\xdf"
    "BufSize\xcc\xab\xd0\xa1\n";
// "Sha256Passwd 和 DBPasswd 不能为NULL\n"
const char kMsgCompareArgument[] =
    "Sha256Passwd \xba\xcd DBPasswd \xb2\xbb\xc4\xdc\xce\xaa"
    "NULL\n";
// "Sha256Passwd DBPasswd 密码不一致"
const char kMsgMismatch[] = "Sha256Passwd DBPasswd \xc3\xdc\xc2\xeb\xb2\xbb\xd2\xbb\xd6\xc2";
// "%s  BufSize[%d]太小"
const char kMsgDecryptBufSize[] = "%s  BufSize[%d]\xcc\xab\xd0\xa1";
// "crypt RSA: BufSize太小"
const char kFatalDecryptBufSize[] = "crypt RSA: BufSize\xcc\xab\xd0\xa1";

// The head is the one rule both encodeDBPasswd and compareSaltSha256 use: a slow salted hash, so a stolen
// table of stored values does not give the passwords away cheaply.
bool SaltedHead(const char* sha256Passwd, const char* salt, char (&head)[2 * kSaltedHeadBytes + 1]) {
    // Without a pass the && chain below stops before any OpenSSL call, and head is left unwritten.
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
    unsigned char derived[kSaltedHeadBytes];
    return pass &&
           PKCS5_PBKDF2_HMAC(sha256Passwd, static_cast<int>(strlen(sha256Passwd)),
                             reinterpret_cast<const unsigned char*>(salt), kSaltLength, kSaltIterations,
                             EVP_sha256(), kSaltedHeadBytes, derived) == 1 &&
           CHexEncoder().Encode(head, sizeof head, reinterpret_cast<const char*>(derived), kSaltedHeadBytes);
}

// Reads at most size bytes of the file's start into buffer; -1 when it cannot be opened.
int ReadFileStart(const char* name, unsigned char* buffer, int size) {
    FILE* file = OpenStream(name, "r");
    if (file == nullptr) {
        return -1;
    }
    // A short file is not an error: the count says how much was read, and 0 means an empty file.
    size_t count = fread(buffer, 1, size, file);
    fclose(file);
    return static_cast<int>(count);
}

// The PEM text restored from the key file into pem; empty when the file holds no key.
void ReadKeyFile(const char* privateKeyFilename, char (&pem)[kPemBufferSize]) {
    // Zero-filled, and wiped at the end because it holds the key in a form that is easy to undo.
    unsigned char text[kKeyFileReadSize] = {};
    int count = ReadFileStart(privateKeyFilename, text, kKeyFileReadSize);
    if (count < 0) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s privateKeyFilename[%s] open error",
                              "getPrivateDecryptImpl", privateKeyFilename);
        EMERGENCY_EXIT("crypt RSA: privateKeyFilename open error");
    }
    // A file that fills the buffer has no terminator in it: the text ends where the read ended.
    const char* chars = reinterpret_cast<const char*>(text);
    std::string decoded;
    int decodedLength = Base64DecodeText(chars, static_cast<int>(strnlen(chars, count)), decoded);
    // Set before the restore, so a file that does not decode leaves an empty text rather than
    // stack contents.
    pem[0] = '\0';
    if (decodedLength > 0) {
        RestoreKeyFile(reinterpret_cast<const unsigned char*>(decoded.data()), decodedLength, pem,
                       kPemBufferSize);
        // The decoded string holds the key's bytes too. explicit_bzero is used because a plain
        // memset before the string is freed could be optimised away.
        explicit_bzero(&decoded[0], decoded.size());
    }
    explicit_bzero(text, sizeof text);
}

}  // namespace

// Draws random bytes 32 at a time and maps the usable ones to letters and digits until count
// characters are there. Returns an empty string on failure, never a shorter salt, so callers can
// check the size.
std::string MakeRandomSalt(int count) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const int alphabetSize = sizeof kAlphabet - 1;
    // Bytes at or above the largest multiple of 62 are dropped, so every character is equally likely.
    const int limit = 256 / alphabetSize * alphabetSize;
    CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK, "MakeRandomSalt");
    if (!pass) {
        return std::string();
    }
    ERR_clear_error();
    std::string salt;
    while (static_cast<int>(salt.size()) < count) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            return std::string();
        }
        for (size_t i = 0; i < sizeof bytes && static_cast<int>(salt.size()) < count; ++i) {
            if (bytes[i] < limit) {
                // Byte 200, for example, gives 200 % 62 = 14, the letter O.
                salt.push_back(kAlphabet[bytes[i] % alphabetSize]);
            }
        }
    }
    return salt;
}

// Reads the key, then the encrypted block, decrypts, and returns the text up to its first zero
// byte. An empty string means that decryption failed, that no pass was given, or that the text was
// empty or longer than kPasswordMaxLength.
std::string getPrivateDecryptImpl(const char* passwordFilename, const char* privateKeyFilename) {
    if (passwordFilename == nullptr || privateKeyFilename == nullptr) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s RSA:RsaPasswordFile or privateKeyFile is NULL",
                              "getPrivateDecryptImpl");
        EMERGENCY_EXIT("crypt RSA: RsaPasswordFile or privateKeyFile is NULL");
    }
    char pem[kPemBufferSize];
    ReadKeyFile(privateKeyFilename, pem);

    // The whole block goes to the decryption whatever the file's size; a shorter file leaves zeros
    // at its end.
    unsigned char block[kPasswordBlockSize] = {};
    if (ReadFileStart(passwordFilename, block, kPasswordBlockSize) < 0) {
        // The key is wiped before the exit as well, since the wipe further down is not reached on
        // this path.
        explicit_bzero(pem, sizeof pem);
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s inputPassword[%s] open error",
                              "getPrivateDecryptImpl", passwordFilename);
        EMERGENCY_EXIT("crypt RSA: inputPassword open error");
    }
    // OpenSSL writes a whole key's size of plaintext, so the buffer is a block, not the password's size.
    unsigned char plain[kPasswordBlockSize];
    // Stays -1 when no pass is given, so the check below treats that like a failed decryption.
    int length = -1;
    {
        // Taken after the files are read, so that a fork or the exit never waits for a file.
        CSslLibraryGate::CPass pass(CSslLibraryGate::BESIDE_FORK);
        if (pass) {
            length = RsaPrivateDecryptTyped(block, kPasswordBlockSize, pem, plain, sizeof plain, '1');
        } else {
            PrintAndReport(LOG_ERROR, kCategory,
                           "Warning: ", "getPrivateDecrypt: the password was not decrypted: %s",
                           CSslLibraryGate::ClosedBecause());
        }
    }
    // The key is needed for one decryption only and is wiped before the result is looked at.
    explicit_bzero(pem, sizeof pem);
    std::string password;
    if (length > 0) {
        // The decrypted bytes need not end in a zero, so the search for one is bounded by length.
        size_t textLength = strnlen(reinterpret_cast<const char*>(plain), length);
        // An overlong text is rejected whole instead of being cut to a wrong password.
        if (textLength <= static_cast<size_t>(kPasswordMaxLength)) {
            password.assign(reinterpret_cast<const char*>(plain), textLength);
        }
    }
    explicit_bzero(plain, sizeof plain);
    return password;
}

}  // namespace dravo_vbn

using dravo_vbn::g_EventMonitor;
using dravo_vbn::kCategory;
using dravo_vbn::LOG_ERROR;
using dravo_vbn::PrintAndReport;

// Writes the SHA-256 of the user ID followed by the password as 64 hex characters. Once the
// arguments are accepted the buffer is zeroed, so any later failure leaves it all zeros; a
// rejected argument leaves it untouched.
extern "C" bool encodeSha256(const char* userID, const char* passwd, char* outBuf, int bufSize) {
    if (userID == nullptr || passwd == nullptr || outBuf == nullptr || bufSize <= 0) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s", dravo_vbn::kMsgNullArgument);
        return false;
    }
    size_t userLength = strlen(userID);
    size_t passwdLength = strlen(passwd);
    if (userLength == 0 || passwdLength == 0) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "UserID size[%d] PasswdLen size[%d]\n",
                              static_cast<int>(userLength), static_cast<int>(passwdLength));
        return false;
    }
    memset(outBuf, 0, bufSize);
    dravo_vbn::CSslLibraryGate::CPass pass(dravo_vbn::CSslLibraryGate::BESIDE_FORK);
    if (!pass) {
        PrintAndReport(LOG_ERROR, kCategory, "Warning: ", "encodeSha256: no hash was made: %s",
                       dravo_vbn::CSslLibraryGate::ClosedBecause());
        return false;
    }
    ERR_clear_error();
    unsigned char digest[dravo_vbn::kSha256Bytes];
    dravo_vbn::EvpMdCtxPtr context(EVP_MD_CTX_new());
    // The user ID goes in first, so the same password gives different hashes for different users.
    // Neither string's terminator is hashed.
    bool hashed = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context.get(), userID, userLength) == 1 &&
                  EVP_DigestUpdate(context.get(), passwd, passwdLength) == 1 &&
                  EVP_DigestFinal_ex(context.get(), digest, nullptr) == 1;
    if (!hashed) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "encodeSha256 SHA256 failed\n");
        return false;
    }
    // 64 bytes are enough. A larger buffer ends in the zeros written above, while one of exactly
    // 64 holds the hash without a terminator.
    if (bufSize < dravo_vbn::kSha256TextLength) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, dravo_vbn::kMsgShaBufSize, bufSize);
        return false;
    }
    // Encoded into a local array first, because the encoder is given room for a terminator that
    // outBuf may not have.
    char text[dravo_vbn::kSha256TextLength + 1];
    if (!dravo_vbn::CHexEncoder().Encode(text, sizeof text, reinterpret_cast<const char*>(digest),
                                         dravo_vbn::kSha256Bytes)) {
        return false;
    }
    memcpy(outBuf, text, dravo_vbn::kSha256TextLength);
    return true;
}

// Stores the salted head as hex, followed directly by the salt in clear, which compareSaltSha256
// needs to repeat the derivation. There is no return value: after accepted arguments, a buffer of
// zeros is the caller's sign of failure.
extern "C" void encodeDBPasswd(const char* sha256Passwd, char* outBuf, int bufSize) {
    if (sha256Passwd == nullptr || sha256Passwd[0] == '\0' || outBuf == nullptr ||
        bufSize < dravo_vbn::kSaltedValueLength) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s", dravo_vbn::kMsgDbArgument);
        return;
    }
    memset(outBuf, 0, bufSize);
    dravo_vbn::CSslLibraryGate::CPass pass(dravo_vbn::CSslLibraryGate::BESIDE_FORK);
    if (!pass) {
        PrintAndReport(LOG_ERROR, kCategory, "Warning: ", "encodeDBPasswd: no stored value was made: %s",
                       dravo_vbn::CSslLibraryGate::ClosedBecause());
        return;
    }
    // A fresh salt on each call, so storing the same hash twice gives different values.
    std::string salt = dravo_vbn::MakeRandomSalt(dravo_vbn::kSaltLength);
    char head[2 * dravo_vbn::kSaltedHeadBytes + 1];
    // The size check catches a failed salt, which comes back empty; SaltedHead reads kSaltLength
    // bytes and must not be given fewer.
    if (salt.size() != static_cast<size_t>(dravo_vbn::kSaltLength) ||
        !dravo_vbn::SaltedHead(sha256Passwd, salt.data(), head)) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "encodeDBPasswd salt or hash failed\n");
        return;
    }
    memcpy(outBuf, head, 2 * dravo_vbn::kSaltedHeadBytes);
    memcpy(outBuf + 2 * dravo_vbn::kSaltedHeadBytes, salt.data(), dravo_vbn::kSaltLength);
}

// Derives the head again from the given hash and the salt inside the stored value, then compares
// the two heads. False covers a bad argument, a missing pass and a failed derivation as well as a
// real mismatch; only the log tells some of these apart.
extern "C" bool compareSaltSha256(const char* sha256Passwd, const char* dbPasswd) {
    if (sha256Passwd == nullptr || dbPasswd == nullptr) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s", dravo_vbn::kMsgCompareArgument);
        return false;
    }
    dravo_vbn::CSslLibraryGate::CPass pass(dravo_vbn::CSslLibraryGate::BESIDE_FORK);
    if (!pass) {
        // Not a mismatch: nothing was compared.
        PrintAndReport(LOG_ERROR, kCategory,
                       "Warning: ", "compareSaltSha256: the passwords were not compared: %s",
                       dravo_vbn::CSslLibraryGate::ClosedBecause());
        return false;
    }
    ERR_clear_error();
    // The conditions below run in order: the length check must come before the salt is read, and
    // head is compared only after SaltedHead has filled it. CRYPTO_memcmp takes the same time
    // wherever the first difference lies, so timing does not show how much matched.
    char head[2 * dravo_vbn::kSaltedHeadBytes + 1];
    // A stored value shorter than its format cannot match, and its salt would lie past its end.
    bool match = strnlen(dbPasswd, dravo_vbn::kSaltedValueLength) ==
                     static_cast<size_t>(dravo_vbn::kSaltedValueLength) &&
                 dravo_vbn::SaltedHead(sha256Passwd, dbPasswd + 2 * dravo_vbn::kSaltedHeadBytes, head) &&
                 CRYPTO_memcmp(head, dbPasswd, 2 * dravo_vbn::kSaltedHeadBytes) == 0;
    if (!match) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s", dravo_vbn::kMsgMismatch);
        return false;
    }
    return true;
}

// Copies the decrypted password into the caller's buffer. A password that could not be decrypted
// leaves the buffer all zeros and is not signalled otherwise, whereas a buffer that is too small
// ends the process.
extern "C" void getPrivateDecrypt(const char* passwordFilename, const char* privateKeyFilename, char* outBuf,
                                  unsigned int bufSize) {
    if (outBuf == nullptr || bufSize == 0) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, "%s OutBuf is NULL or BufSize == 0", "getPrivateDecrypt");
        EMERGENCY_EXIT("crypt RSA: OutBuf is NULL or BufSize == 0");
    }
    // The copy below adds no terminator; these zeros end the text when the buffer is larger than
    // the password.
    memset(outBuf, 0, bufSize);
    std::string password = dravo_vbn::getPrivateDecryptImpl(passwordFilename, privateKeyFilename);
    if (bufSize < password.size()) {
        g_EventMonitor.Report(LOG_ERROR, kCategory, dravo_vbn::kMsgDecryptBufSize, "getPrivateDecrypt",
                              static_cast<int>(bufSize));
        EMERGENCY_EXIT(dravo_vbn::kFatalDecryptBufSize);
    }
    memcpy(outBuf, password.data(), password.size());
    // Wipes the local copy before the string releases its memory. An empty password is fine here:
    // the size is 0, and element 0 of an empty string may still be addressed.
    explicit_bzero(&password[0], password.size());
}
