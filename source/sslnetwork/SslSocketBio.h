// A TLS transport over the framework's own socket calls, so TLS writes never raise SIGPIPE.
#pragma once

#include <openssl/bio.h>

namespace dravo_vbn {

// A new BIO that reads and writes the non-blocking socket; freeing it leaves the socket open (the channel
// owns it). Null when the TLS library cannot make one.
BIO* NewSslSocketBio(int socket);

// While held, reads of a BIO NewSslSocketBio made report "would block" without touching the socket, so the
// TLS library can work only with the bytes it already holds.
void HoldSslSocketBio(BIO* bio, bool held);

}  // namespace dravo_vbn
