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

// Writes the coded form of a zero run of the given length into output; returns the bytes
// written, or -1 when they do not fit in room.
typedef int (*ZeroRunWriter)(int run, uint8_t* output, int room);

// What sets one zero-run code apart from the other; the rest of the compressor is shared.
struct ZeroRunFormat {
    uint8_t escape;
    uint8_t lastEscaped;  // bytes escape..lastEscaped go out as the pair escape, byte
    int maxRun;
    ZeroRunWriter writeRun;
};

int WriteRunE0(int run, uint8_t* output, int room) {
    if (room < 1) {
        return -1;
    }
    output[0] = static_cast<uint8_t>(kEscapeE0 + run);
    return 1;
}

int WriteRunFF(int run, uint8_t* output, int room) {
    // Runs of one or two zeros are not shorter in the escaped form, so they stay.
    if (run < 3) {
        if (room < run) {
            return -1;
        }
        for (int i = 0; i < run; i++) {
            output[i] = 0;
        }
        return run;
    }
    if (room < 2) {
        return -1;
    }
    output[0] = kEscapeFF;
    output[1] = static_cast<uint8_t>(run);
    return 2;
}

const ZeroRunFormat kFormatE0 = {kEscapeE0, 0xEF, kMaxRunE0, WriteRunE0};
const ZeroRunFormat kFormatFF = {kEscapeFF, kEscapeFF, kMaxRunFF, WriteRunFF};

int CompressZeroRuns(const ZeroRunFormat& format, const uint8_t* input, int inputLength, uint8_t* output,
                     int* outputLength) {
    const int capacity = *outputLength;
    int in = 0;
    int out = 0;
    while (in < inputLength) {
        const uint8_t b = input[in];
        if (b == 0) {
            const int run = ZeroRunLength(input, inputLength, in, format.maxRun);
            const int written = format.writeRun(run, output + out, capacity - out);
            if (written < 0) {
                return -1;
            }
            out += written;
            in += run;
        } else if (b >= format.escape && b <= format.lastEscaped) {
            if (out + 2 > capacity) {
                return -1;
            }
            output[out++] = format.escape;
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

}  // namespace

int CompressZeroE0(const uint8_t* input, int inputLength, uint8_t* output, int* outputLength) {
    return CompressZeroRuns(kFormatE0, input, inputLength, output, outputLength);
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
    return CompressZeroRuns(kFormatFF, input, inputLength, output, outputLength);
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
