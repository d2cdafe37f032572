// A TLS transport over the framework's own socket calls, so TLS writes never raise SIGPIPE.
#pragma once

#include <openssl/bio.h>

namespace dravo_vbn {

// A new BIO that reads and writes the non-blocking socket; freeing it leaves the socket open (the channel
// owns it). Null when the TLS library cannot make one.
BIO* NewSslSocketBio(int socket);

}  // namespace dravo_vbn
