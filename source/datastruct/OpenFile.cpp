#include "datastruct/OpenFile.h"

#include <cerrno>
#include <cstring>

namespace dravo_vbn {

namespace {
const int MAX_PATH_LENGTH = 200;
}

FILE* OpenFile(const char* path, const char* mode) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char mapped[MAX_PATH_LENGTH + 1];
    size_t length = strnlen(path, MAX_PATH_LENGTH + 1);
    if (length > static_cast<size_t>(MAX_PATH_LENGTH)) {
        // Cutting the name would open some other file.
        errno = ENAMETOOLONG;
        return nullptr;
    }
    for (size_t i = 0; i < length; i++) {
        char c = path[i];
        mapped[i] = (c == '\\' || c == '$') ? '/' : c;
    }
    mapped[length] = '\0';
    return fopen(mapped, mode);
}

}  // namespace dravo_vbn
