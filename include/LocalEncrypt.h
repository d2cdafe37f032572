// Password hashing for stored user passwords and password-file decryption, exported as plain C functions.
#pragma once

#ifndef __cplusplus
#include <stdbool.h>
#endif

#define LOCAL_ENCRYPT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Each helper calls OpenSSL through the library's gate. A fork waits for a call under way, up to five
// seconds (a salted hash takes a fraction of a second, a key generation may take longer), and exit waits
// for one up to about ten seconds. A call that comes while the fork waits waits as well; one that comes
// later during the fork waits for it half a second at most (the fork may wait for a lock its caller holds),
// and one from the application's own fork handler, on the forking thread, not at all. Once the process is
// exiting (the library's exit handler has run) or OpenSSL has been cleaned up, and in a child forked while
// another thread was still inside OpenSSL at the end of the fork's wait or beside the fork, no helper
// computes anything: encodeSha256 and compareSaltSha256 return false (compareSaltSha256 then compared
// nothing: it is no wrong password), encodeDBPasswd and getPrivateDecrypt leave outBuf zeroed, and each says
// so in a report that names the cause.

// SHA-256 of userID immediately followed by passwd, as 64 lowercase hex characters. outBuf is zeroed first;
// the text is terminated only when bufSize > 64. False, with a report, for null or empty input or
// bufSize < 64.
LOCAL_ENCRYPT_API bool encodeSha256(const char* userID, const char* passwd, char* outBuf, int bufSize);

// Salted storage value of an encodeSha256 text: 32 lowercase hex characters (PBKDF2-HMAC-SHA256 of the text
// under the salt, 600000 iterations, 16 bytes) then a fresh 10-character salt of letters and digits.
// outBuf is zeroed first; the value is terminated only when bufSize > 42. Needs bufSize >= 42.
LOCAL_ENCRYPT_API void encodeDBPasswd(const char* sha256Passwd, char* outBuf, int bufSize);

// True when dbPasswd (at least 42 characters, as encodeDBPasswd wrote it) was made from sha256Passwd.
LOCAL_ENCRYPT_API bool compareSaltSha256(const char* sha256Passwd, const char* dbPasswd);

// Recovers the password (at most 9 characters) from the first 256 bytes of passwordFilename, an RSA block
// with PKCS#1 v1.5 padding, using the private key held in privateKeyFilename. outBuf is zeroed first; the
// password is terminated only when bufSize exceeds its length. A key that does not match the block gives an
// empty password. Missing files, a null outBuf, bufSize 0 or a password longer than bufSize stop the
// process after a report.
LOCAL_ENCRYPT_API void getPrivateDecrypt(const char* passwordFilename, const char* privateKeyFilename,
                                         char* outBuf, unsigned int bufSize);

#ifdef __cplusplus
}
#endif
