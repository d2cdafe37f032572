// RSA public encryption and private decryption of one block, with the padding named by a character.
#pragma once

namespace dravo_vbn {

// Padding characters: '1' PKCS#1 v1.5, '2' PKCS#1 OAEP (SHA-1), '3' SSLv23, '4' none.
// Both return the output length, or -1 when the padding character is not one of the four, the key does
// not parse, toSize is smaller than the key's size, or the RSA operation fails. The output is not
// terminated. Keys are parsed anew on every call.
int RsaPrivateDecryptTyped(const unsigned char* from, int fromLength, const char* privateKeyPem,
                           unsigned char* to, int toSize, int padding);
int RsaPublicEncryptTyped(const void* from, int fromLength, const char* publicKeyPem, void* to, int toSize,
                          int padding);

}  // namespace dravo_vbn
