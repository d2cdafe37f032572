// The module's three RSA keys, read at run time from PEM files named by environment variables.
#pragma once

#include <string>

namespace dravo_deep_supervise {

enum EKeySetting {
    KEY_FIRST_SOURCE,   // KESTO_DS_SOURCE_KEY1_FILE: first built-in source public key
    KEY_SECOND_SOURCE,  // KESTO_DS_SOURCE_KEY2_FILE: second built-in source public key
    KEY_MODULE_PRIVATE  // KESTO_DS_PRIVATE_KEY_FILE: the module private key
};

// The PEM text of the file the setting names, read anew on every call. Empty when the variable is unset
// or empty, the file cannot be read, or it holds more than maxLength bytes (never cut).
std::string ReadKeySetting(EKeySetting setting, int maxLength);

}  // namespace dravo_deep_supervise
