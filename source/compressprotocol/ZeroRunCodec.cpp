#include "compressprotocol/ZeroRunCodec.h"

namespace dravo_vbn {

namespace {

const int kMaxRunE0 = 15;
const int kMaxRunFF = 254;
const uint8_t kEscapeE0 = 0xE0;
const uint8_t kEscapeFF = 0xFF;

// Length of the zero run starting at input[pos], bounded by maxRun.
int ZeroRunLength(const uint8_t* input, int inputLength, int pos, int maxRun) {
    int run = 0;
    while (pos + run < inputLength && input[pos + run] == 0 && run < maxRun) {
        run++;
    }
    return run;
}

}  // namespace

int CompressZeroE0(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength) {
    const int capacity = *outputLength;
    int in = 0;
    int out = 0;
    while (in < inputLength) {
        const uint8_t b = input[in];
        if (b == 0) {
            if (out + 1 > capacity) {
                return -1;
            }
            const int run = ZeroRunLength(input, inputLength, in, kMaxRunE0);
            output[out++] = static_cast<uint8_t>(kEscapeE0 + run);
            in += run;
        } else if (b >= 0xE0 && b <= 0xEF) {
            if (out + 2 > capacity) {
                return -1;
            }
            output[out++] = kEscapeE0;
            output[out++] = b;
            in++;
        } else {
            if (out + 1 > capacity) {
                return -1;
            }
            output[out++] = b;
            in++;
        }
    }
    *outputLength = out;
    return 0;
}

int DecompressZeroE0(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength) {
    const int capacity = *outputLength;
    int in = 0;
    int out = 0;
    while (in < inputLength) {
        // One step writes at most kMaxRunE0 bytes, so this keeps every write inside output.
        if (out + kMaxRunE0 >= capacity) {
            return -1;
        }
        const uint8_t b = input[in];
        if (b == kEscapeE0) {
            // An escape without its second byte means the body was cut short.
            if (in + 1 >= inputLength) {
                return -1;
            }
            output[out++] = input[in + 1];
            in += 2;
        } else if (b > 0xE0 && b <= 0xEF) {
            for (int i = 0; i < b - kEscapeE0; i++) {
                output[out++] = 0;
            }
            in++;
        } else {
            output[out++] = b;
            in++;
        }
    }
    *outputLength = out;
    return 0;
}

int CompressZeroFF(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength) {
    const int capacity = *outputLength;
    int in = 0;
    int out = 0;
    while (in < inputLength) {
        const uint8_t b = input[in];
        if (b == 0) {
            const int run = ZeroRunLength(input, inputLength, in, kMaxRunFF);
            // Runs of one or two zeros are not shorter in the escaped form, so they stay.
            const int needed = run < 3 ? run : 2;
            if (out + needed > capacity) {
                return -1;
            }
            if (run < 3) {
                for (int i = 0; i < run; i++) {
                    output[out++] = 0;
                }
            } else {
                output[out++] = kEscapeFF;
                output[out++] = static_cast<uint8_t>(run);
            }
            in += run;
        } else if (b == kEscapeFF) {
            if (out + 2 > capacity) {
                return -1;
            }
            output[out++] = kEscapeFF;
            output[out++] = kEscapeFF;
            in++;
        } else {
            if (out + 1 > capacity) {
                return -1;
            }
            output[out++] = b;
            in++;
        }
    }
    *outputLength = out;
    return 0;
}

int DecompressZeroFF(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength) {
    const int capacity = *outputLength;
    if (capacity <= inputLength) {
        return -1;
    }
    int in = 0;
    int out = 0;
    while (in < inputLength) {
        if (out + 10 >= capacity) {
            return -1;
        }
        const uint8_t b = input[in];
        if (b != kEscapeFF) {
            output[out++] = b;
            in++;
            continue;
        }
        // An escape without its second byte means the body was cut short.
        if (in + 1 >= inputLength) {
            return -1;
        }
        const uint8_t n = input[in + 1];
        in += 2;
        if (n == kEscapeFF) {
            output[out++] = kEscapeFF;
            continue;
        }
        for (int i = 0; i < n; i++) {
            if (out >= capacity) {
                return -1;
            }
            output[out++] = 0;
        }
    }
    *outputLength = out;
    return 0;
}

}  // namespace dravo_vbn
