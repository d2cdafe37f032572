// Reading RSA keys from PEM text and making new key pairs as PEM text.
#pragma once

#include <string>

#include "crypt/OpenSslHandles.h"

namespace dravo_vbn {

// publicKey false: an unencrypted RSA private key (PKCS#1 or PKCS#8). publicKey true: the form follows the
// begin marker, "PUBLIC KEY" for SubjectPublicKeyInfo, else "RSA PUBLIC KEY" for PKCS#1; any other text, an
// encrypted key or a key of another algorithm gives null. Never prompts for a pass phrase.
EvpPkeyPtr LoadRsaKey(const char* pemText, bool publicKey);

// A 2048-bit key with public exponent 3, as PKCS#1 PEM texts (the private one unencrypted).
// Returns 0, or -1 when generation or writing fails.
int GenerateRsaKeyPair(std::string& publicPem, std::string& privatePem);

}  // namespace dravo_vbn
