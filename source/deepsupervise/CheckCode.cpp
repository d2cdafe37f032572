/*
 * Samples a text evenly, hashes the sample and maps the digest to printable characters, keeping no
 * state between calls.
 */
#include "deepsupervise/CheckCode.h"

#include "crypt/Md5Digest.h"

namespace dravo_deep_supervise {

namespace {

const int kMaxSampled = 256;
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
const int kAlphabetSize = sizeof kAlphabet - 1;

}  // namespace

bool ComputeCheckCode(const char* text, int length, char code[kCheckCodeLength]) {
    char sampled[kMaxSampled];
    // Rounds up so the sample fits: 600 characters give stride 3 and 200 samples. Length 0 gives
    // stride 0, but then the loop does not run.
    int stride = (length + kMaxSampled - 1) / kMaxSampled;
    int count = 0;
    for (int i = 0; i < length; i += stride) {
        sampled[count++] = text[i];
    }
    unsigned char digest[16];
    if (dravo_vbn::Md5Digest(sampled, count, digest) != 0) {
        return false;
    }
    for (int i = 0; i < kCheckCodeLength; ++i) {
        code[i] = kAlphabet[digest[i] % kAlphabetSize];
    }
    return true;
}

}  // namespace dravo_deep_supervise
