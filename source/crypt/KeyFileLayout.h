// Arrangement of a PEM private key inside a key file, and its restoration.
#pragma once

#include <string>

namespace dravo_vbn {

// The key file is the base64 text of the arranged bytes: the PEM text's first four 64-byte blocks in a
// fixed shuffled order, each followed by 8 filler bytes, then the rest of the PEM text unchanged. It only
// keeps the key from reading as a PEM file at a glance; the file's permissions are its protection.
const int kKeyFileBlockSize = 64;
const int kKeyFileBlockCount = 4;
const int kKeyFileFillerSize = 8;
const int kKeyFileArrangedHead = kKeyFileBlockCount * (kKeyFileBlockSize + kKeyFileFillerSize);
// Longest PEM text a key file may restore (a 4096-byte buffer with its terminator).
const int kKeyFileMaxPemLength = 4095;

// Arranges pemLength bytes of PEM text, with random filler. False when the text is shorter than the
// shuffled blocks or longer than kKeyFileMaxPemLength, or the random generator fails.
bool ArrangeKeyFile(const char* pem, int pemLength, std::string& arranged);

// Restores the PEM text from length arranged bytes into pem (pemSize bytes), terminated. False, with pem
// left empty, when the bytes are too short for the arrangement or the text would not fit.
bool RestoreKeyFile(const unsigned char* arranged, int length, char* pem, int pemSize);

}  // namespace dravo_vbn
