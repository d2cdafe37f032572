// Base64 text (standard alphabet, '=' padding) written and read without line breaks.
#pragma once

#include <string>

namespace dravo_vbn {

// Replaces text with the base64 form of length bytes. False for a bad argument or no memory.
bool Base64EncodeText(const void* data, int length, std::string& text);

// Decodes the first length characters of text into buffer, which gets exactly length bytes: the decoded
// bytes, then zeros. std::string keeps a terminator after them, so a decoded text is always terminated,
// even for length 0. Returns the number of decoded bytes (0 for text that is not base64), or -1 for a bad
// argument or no memory.
int Base64DecodeText(const char* text, int length, std::string& buffer);

}  // namespace dravo_vbn
