/*
 * Loads a password-conversion scheme from a file into the tables and checksum of a
 * TPasswordScheme. ReadPasswordScheme bounds the size, then hands the text to ParsePasswordScheme,
 * which splits it into lines, checks each table in turn and parses the checksum last. The first
 * failure ends the work with false and a reason; by then some tables may already be filled, so the
 * scheme is usable only after true. Nothing is kept between calls.
 */
#include "nopraapi/mavouserapi/PasswordScheme.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/BoundedRead.h"

namespace {

const char kSetting[] = "KESTO_PASSWORD_SCHEME_FILE";
// Eleven lines of at most 96 bytes; a larger file is not a scheme and is not read whole.
const size_t kMaxFileBytes = 2048;
// Eighteen digits stay below 10^18, inside the range of a 64-bit long long, so strtoll cannot
// overflow.
const size_t kMaxChecksumDigits = 18;

// The lines of text without their ends; false when a line holds a CR other than before its LF.
bool SplitLines(const std::string& text, std::string lines[], int maxLines, int* count) {
    *count = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Drops one CR only: a line ending in CR CR LF keeps the first, and the check below
        // refuses it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The count is tested before the store, so a line too many is refused instead of written
        // past the end of the array.
        if (line.find('\r') != std::string::npos || *count == maxLines) {
            return false;
        }
        lines[(*count)++] = line;
        // A final LF adds no line: "a\nb\n" and "a\nb" both give two. A second LF at the end does
        // count, as an empty line.
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return true;
}

bool Fail(const std::string& text, std::string* reason) {
    *reason = text;
    return false;
}

bool ParseTable(const std::string& line, int table, unsigned char* entries, std::string* reason) {
    const std::string name = "table " + std::to_string(table);
    if (line.size() != static_cast<size_t>(PASSWORD_ALPHABET_SIZE)) {
        return Fail(name + " has " + std::to_string(line.size()) + " characters, not " +
                        std::to_string(PASSWORD_ALPHABET_SIZE),
                    reason);
    }
    // With exactly 94 characters, all inside the alphabet and none repeated, each must occur once,
    // so missing characters need no check of their own.
    bool seen[PASSWORD_ALPHABET_SIZE] = {};
    for (int i = 0; i < PASSWORD_ALPHABET_SIZE; i++) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < PASSWORD_ALPHABET_FIRST || c > PASSWORD_ALPHABET_LAST) {
            return Fail(name + " holds a character outside '!' to '~' at position " + std::to_string(i),
                        reason);
        }
        if (seen[c - PASSWORD_ALPHABET_FIRST]) {
            return Fail(name + " is not a permutation of the alphabet: '" + std::string(1, c) + "' repeats",
                        reason);
        }
        seen[c - PASSWORD_ALPHABET_FIRST] = true;
        entries[i] = c;
    }
    return true;
}

bool ParseChecksum(const std::string& line, long long* checksum, std::string* reason) {
    // Digits only, since strtoll itself would also take leading blanks, a sign or trailing text.
    if (line.empty() || line.size() > kMaxChecksumDigits ||
        line.find_first_not_of("0123456789") != std::string::npos) {
        return Fail("the checksum line is not a decimal number", reason);
    }
    *checksum = strtoll(line.c_str(), nullptr, 10);
    return true;
}

}  // namespace

const char* PasswordSchemeSetting() {
    // secure_getenv gives null in a process running with raised privileges, such as a set-user-ID
    // one, so the setting is ignored there and the built-in scheme applies.
    const char* path = secure_getenv(kSetting);
    return path != nullptr && *path != '\0' ? path : nullptr;
}

bool ParsePasswordScheme(const std::string& text, TPasswordScheme* scheme, std::string* reason) {
    const int kLines = PASSWORD_TABLE_COUNT + 1;
    std::string lines[kLines];
    int count = 0;
    // SplitLines itself fails on a twelfth line; the comparison catches a text with too few.
    if (!SplitLines(text, lines, kLines, &count) || count != kLines) {
        return Fail("not eleven lines (ten tables and the checksum)", reason);
    }
    for (int t = 0; t < PASSWORD_TABLE_COUNT; t++) {
        if (!ParseTable(lines[t], t, scheme->tables[t], reason)) {
            return false;
        }
    }
    return ParseChecksum(lines[PASSWORD_TABLE_COUNT], &scheme->checksum, reason);
}

bool ReadPasswordScheme(const char* path, TPasswordScheme* scheme, std::string* reason) {
    std::string text;
    const int readError = dravo_vbn::ReadSmallFile(path, kMaxFileBytes, &text);
    if (readError != 0) {
        return Fail(
            std::string("cannot be read: ") +
                (readError == dravo_vbn::kNotRegularFile ? "not a regular file" : strerror(readError)),
            reason);
    }
    if (text.size() > kMaxFileBytes) {
        return Fail("larger than " + std::to_string(kMaxFileBytes) + " bytes", reason);
    }
    return ParsePasswordScheme(text, scheme, reason);
}
