#include "deepsupervise/KeySettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

namespace dravo_deep_supervise {

namespace {

const char* const kVariables[] = {"KESTO_DS_SOURCE_KEY1_FILE", "KESTO_DS_SOURCE_KEY2_FILE",
                                  "KESTO_DS_PRIVATE_KEY_FILE"};

// Reads at most limit + 1 bytes, so an oversized file is seen without reading it whole.
bool ReadBounded(int descriptor, size_t limit, std::string& text) {
    text.assign(limit + 1, '\0');
    size_t used = 0;
    while (used < text.size()) {
        ssize_t got = read(descriptor, &text[used], text.size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        used += got;
    }
    text.resize(used);
    return used <= limit;
}

}  // namespace

std::string ReadKeySetting(EKeySetting setting, int maxLength) {
    const char* path = secure_getenv(kVariables[setting]);
    if (path == nullptr || *path == '\0' || maxLength < 0) {
        return std::string();
    }
    int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        return std::string();
    }
    std::string text;
    bool read = false;
    try {
        read = ReadBounded(descriptor, maxLength, text);
    } catch (const std::bad_alloc&) {
        read = false;
    }
    close(descriptor);
    return read ? text : std::string();
}

}  // namespace dravo_deep_supervise
