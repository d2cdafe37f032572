// Run-length codecs for zero bytes used by the compression layer (methods 3 and 6).
#pragma once

#include <cstdint>

namespace dravo_vbn {

// Each codec reads inputLength bytes and writes into output. On entry *outputLength is
// the capacity of output; on success it becomes the produced length and 0 is returned.
// On failure -1 is returned and *outputLength is left at the capacity.

// Method 3: runs of 1..15 zeros become 0xE1..0xEF; bytes 0xE0..0xEF are escaped by 0xE0.
int CompressZeroE0(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);
int DecompressZeroE0(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);

// Method 6: runs of 3..254 zeros become 0xFF n; the byte 0xFF is escaped as 0xFF 0xFF.
int CompressZeroFF(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);
int DecompressZeroFF(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength);

}  // namespace dravo_vbn
