// The user API's substitution of a plain password by another text of the same length, keyed by the
// identifier the password belongs to; the front expects passwords in this converted form.
#pragma once

#include <string>

// Converts password under key; type must be 0, 1 or 2 (all convert alike). On success result holds
// the converted text and errorText is empty; on failure result is empty and errorText holds the
// GBK reason.
bool ConvertPassword(const std::string& key, const std::string& password, int type, std::string* result,
                     std::string* errorText);

// Builds and verifies the substitution tables once per process (safe from any thread), from the scheme
// file KESTO_PASSWORD_SCHEME_FILE names or else the built-in scheme; true when they are usable.
bool InitPasswordConvertRules();

// Greatest common divisor of two non-negative numbers; a + b when either is 0.
int GreatestCommonDivisor(int a, int b);
