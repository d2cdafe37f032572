/*
 * Builds the '@'-separated text one field at a time: a field is cut at its NUL or width, its
 * spaces are tidied, its '@' characters are replaced, and the result goes to the end of the
 * stream. The work is done in temporary strings, so the stream is touched only once the whole
 * field is known to fit.
 */
#include "deepsupervise/StreamField.h"

#include <cstring>
#include <new>
#include <string>

namespace dravo_deep_supervise {

namespace {

const char kSeparator = '@';
const char kEscapedSeparator[] = "&at";
const int kEscapedLength = sizeof kEscapedSeparator - 1;

// Spaces only: tabs and other blanks are data.
std::string CollapseSpaces(const char* field, int length) {
    std::string cleaned;
    cleaned.reserve(length);
    bool pendingSpace = false;
    for (int i = 0; i < length; ++i) {
        if (field[i] == ' ') {
            // A space is only noted here and written when another character follows, so "  a  b "
            // gives "a b".
            pendingSpace = !cleaned.empty();
            continue;
        }
        if (pendingSpace) {
            cleaned += ' ';
            pendingSpace = false;
        }
        cleaned += field[i];
    }
    return cleaned;
}

}  // namespace

// Measures before writing, so out is untouched on failure: "a@b" measures 5 and needs 6 bytes. The
// text can grow, so out must not overlap it.
int EscapeSeparator(char* out, int outSize, int* outLen, const char* text) {
    int length = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        length += *c == kSeparator ? kEscapedLength : 1;
    }
    *outLen = length;
    if (length + 1 > outSize) {
        return -1;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == kSeparator) {
            memcpy(out, kEscapedSeparator, kEscapedLength);
            out += kEscapedLength;
        } else {
            *out++ = *c;
        }
    }
    *out = '\0';
    return 0;
}

int AppendStreamField(char* stream, int streamSize, const char* field, int fieldLength) {
    int used = static_cast<int>(strnlen(stream, streamSize > 0 ? streamSize : 0));
    int room = used < streamSize ? streamSize - used : 0;
    std::string escaped;
    if (field != nullptr && fieldLength > 0) {
        try {
            std::string cleaned = CollapseSpaces(field, static_cast<int>(strnlen(field, fieldLength)));
            // Sized for a field of nothing but '@', so the escaped text fits: "a@b" gets 10 bytes
            // and is then cut to 5.
            escaped.assign(cleaned.size() * kEscapedLength + 1, '\0');
            int escapedLength = 0;
            if (EscapeSeparator(&escaped[0], static_cast<int>(escaped.size()), &escapedLength,
                                cleaned.c_str()) == 0) {
                escaped.resize(escapedLength);
            } else {
                escaped.clear();
            }
        } catch (const std::bad_alloc&) {
            escaped.clear();
        }
    }
    int length = static_cast<int>(escaped.size());
    // The two extra bytes are the separator and the terminator, which even an empty field needs.
    if (room < length + 2) {
        return -2;
    }
    memcpy(stream + used, escaped.data(), length);
    stream[used + length] = kSeparator;
    stream[used + length + 1] = '\0';
    return 0;
}

}  // namespace dravo_deep_supervise
