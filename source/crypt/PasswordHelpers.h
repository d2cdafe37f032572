// Workers behind the exported password helpers, kept inside the library.
#pragma once

#include <string>

namespace dravo_vbn {

const int kSaltLength = 10;
const int kSaltedHeadBytes = 16;
const int kSaltedValueLength = 2 * kSaltedHeadBytes + kSaltLength;
// PBKDF2-HMAC-SHA256 work factor of the stored value's head; part of the stored format, so changing it
// invalidates every stored value.
const int kSaltIterations = 600000;
const int kPasswordMaxLength = 9;

// count characters drawn uniformly from letters and digits with the cryptographic generator; empty when
// the generator fails.
std::string MakeRandomSalt(int count);

// The password held in passwordFilename, empty when the key does not decrypt it; stops the process when a
// file name is null or a file cannot be opened.
std::string getPrivateDecryptImpl(const char* passwordFilename, const char* privateKeyFilename);

}  // namespace dravo_vbn
