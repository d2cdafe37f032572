/*
 * Reads a key's PEM text from the file an environment variable names, turning each handled failure
 * into an empty text.
 */
#include "deepsupervise/KeySettings.h"

#include <cstdlib>
#include <new>

#include "platform/BoundedRead.h"

namespace dravo_deep_supervise {

namespace {

// Indexed by EKeySetting, so the order must match the enum.
const char* const kVariables[] = {"KESTO_DS_SOURCE_KEY1_FILE", "KESTO_DS_SOURCE_KEY2_FILE",
                                  "KESTO_DS_PRIVATE_KEY_FILE"};

}  // namespace

std::string ReadKeySetting(EKeySetting setting, int maxLength) {
    // secure_getenv gives null in a set-user-ID program, so the caller's environment cannot choose
    // the key file there.
    const char* path = secure_getenv(kVariables[setting]);
    if (path == nullptr || *path == '\0' || maxLength < 0) {
        return std::string();
    }
    std::string text;
    bool read = false;
    try {
        read = dravo_vbn::ReadFileAtMost(path, maxLength, &text) == 0 &&
               text.size() <= static_cast<size_t>(maxLength);
    } catch (const std::bad_alloc&) {
        read = false;
    }
    return read ? text : std::string();
}

}  // namespace dravo_deep_supervise
