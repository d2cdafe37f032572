// The '@'-separated text form of supervision records: one cleaned, escaped field at a time.
#pragma once

namespace dravo_deep_supervise {

// out receives text with every '@' replaced by "&at"; *outLen the escaped length even when it does not
// fit. Returns 0, or -1 when the escaped text and its terminator exceed outSize.
int EscapeSeparator(char* out, int outSize, int* outLen, const char* text);

// Appends the first fieldLength bytes of field (up to a NUL), without leading and trailing spaces, inner
// runs of spaces made one and '@' escaped, then "@", to the NUL-terminated stream held in streamSize bytes.
// A null field or a negative length appends an empty field. Returns 0, or -2 when it does not fit (nothing
// is appended then; a stream without a terminator inside streamSize has no room).
int AppendStreamField(char* stream, int streamSize, const char* field, int fieldLength);

}  // namespace dravo_deep_supervise
