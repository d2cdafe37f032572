// How the library fills a TLS context's trust store: every file read through a descriptor of its own,
// close-on-exec, and every certificate's cached extensions filled before any handshake can meet it.
#pragma once

#include <openssl/x509_vfy.h>

namespace dravo_vbn {

// Adds every certificate and revocation list of the PEM file path (a file name, never null) to store. False
// when the file cannot be read or holds none; a file that could not be opened or read leaves its system error
// queued on the thread's error queue, as the TLS library's own loads do.
bool LoadTrustFile(X509_STORE* store, const char* path);

// Makes store look certificates up, while a handshake verifies, in the hashed directories of directories
// (separated by ':'), as the TLS library's own directory look-up does: a certificate of the subject the
// handshake needs is read from the files named by the subject's hash and ".0", ".1" and so on, and stays
// in the store. Revocation lists are not looked up there. Nothing is read now, so a directory of hundreds of
// certificates costs the making of a context nothing.
void AddTrustDirectories(X509_STORE* store, const char* directories);

}  // namespace dravo_vbn
