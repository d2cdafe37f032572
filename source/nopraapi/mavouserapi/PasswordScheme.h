// The deployment's password-conversion scheme as a file: ten substitution tables over the printable
// alphabet and the checksum of their entries, read from the file the setting KESTO_PASSWORD_SCHEME_FILE
// names.
#pragma once

#include <string>

const int PASSWORD_ALPHABET_FIRST = '!';
const int PASSWORD_ALPHABET_LAST = '~';
const int PASSWORD_ALPHABET_SIZE = PASSWORD_ALPHABET_LAST - PASSWORD_ALPHABET_FIRST + 1;
const int PASSWORD_TABLE_COUNT = 10;

// Table t maps the alphabet's character at position i to tables[t][i].
struct TPasswordScheme {
    unsigned char tables[PASSWORD_TABLE_COUNT][PASSWORD_ALPHABET_SIZE];
    long long checksum;
};

// The file the setting names, or null when the setting is unset or empty (the built-in scheme applies).
const char* PasswordSchemeSetting();

// Eleven lines: the ten tables, each of exactly 94 characters forming a permutation of the alphabet, then
// the checksum in decimal. Each line ends in LF or CR LF; the last line's end may be missing. False, with
// the reason, for any other text. Whether the checksum holds is not checked here.
bool ParsePasswordScheme(const std::string& text, TPasswordScheme* scheme, std::string* reason);

// Reads and parses the file; false, with the reason, when it cannot be read or is malformed.
bool ReadPasswordScheme(const char* path, TPasswordScheme* scheme, std::string* reason);
