// The 16-character check code that follows an encrypted local-system text.
#pragma once

namespace dravo_deep_supervise {

const int kCheckCodeLength = 16;

// The code of the first length characters of text: MD5 over at most 256 of them, taken at an even stride
// (every one when there are 256 or fewer), each digest byte mapped to "0-9A-Za-z" by its value modulo 62.
// Returns false only when the digest cannot be computed.
bool ComputeCheckCode(const char* text, int length, char code[kCheckCodeLength]);

}  // namespace dravo_deep_supervise
