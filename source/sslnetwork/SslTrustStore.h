// How the library fills a TLS context's trust store: every file read whole before the TLS library's gate is
// passed, through a descriptor of its own, close-on-exec, and every certificate's cached extensions filled
// before any handshake can meet it.
#pragma once

#include <openssl/x509_vfy.h>

#include <cstddef>
#include <memory>
#include <string>

namespace dravo_vbn {

// The most a trust, certificate or key file may hold: far above a bundle of every public CA (a few hundred
// kilobytes).
const size_t kTlsFileLimit = 16 << 20;

// Reads the trust, certificate or key file (kind, as the user knows it: "trust file") at path whole,
// outside the TLS library's gate: a fork or an exit never waits for it. Only a regular file is read; what
// is something else (a named pipe that nobody writes, a device, a directory) or holds more than
// kTlsFileLimit is refused at once and said in a line on standard output, once per file and cause. 0, or
// why the file was not read: the system's error, EFBIG, or kNotRegularFile (platform/BoundedRead.h).
int ReadTlsFile(const char* kind, const char* path, std::string* text);

// Inside the gate: adds every certificate and revocation list of the PEM text to store. False when it holds
// none.
bool AddTrustText(X509_STORE* store, const std::string& text);

// Frees a trust store inside the gate.
struct CTrustStoreFree {
    void operator()(X509_STORE* store) const;
};
typedef std::unique_ptr<X509_STORE, CTrustStoreFree> TrustStorePtr;

// Outside the gate: a trust store of its own holding every certificate and revocation list of the PEM
// text, taken in a piece at a time, each in a pass of its own, so that a fork waits for one piece at most.
// Null when the process is exiting, or once the calling thread's loop is to stop (platform/ThreadStop.h):
// a large bundle then holds up no Release.
TrustStorePtr NewTrustStore(const std::string& text);

// Makes store look certificates up, while a handshake verifies, in the hashed directories of directories
// (separated by ':'), as the TLS library's own directory look-up does: a certificate of the subject the
// handshake needs is read from the files named by the subject's hash and ".0", ".1" and so on, up to the
// first name not there (an entry that holds no certificate ends nothing), and stays in the store. The
// files are read outside the gate. Revocation lists are not looked up there. Nothing is read now, so a
// directory of hundreds of certificates costs the making of a context nothing.
void AddTrustDirectories(X509_STORE* store, const char* directories);

}  // namespace dravo_vbn
