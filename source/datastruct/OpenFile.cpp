#include "datastruct/OpenFile.h"

#include <cerrno>
#include <cstring>

namespace dravo_vbn {

namespace {

const int MAX_PATH_LENGTH = 200;

// The name with every separator of stored names made '/'; false (errno ENAMETOOLONG or EINVAL) when it
// is null or longer than the buffer.
bool MapPath(const char* path, char (&mapped)[MAX_PATH_LENGTH + 1]) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    size_t length = strnlen(path, MAX_PATH_LENGTH + 1);
    if (length > static_cast<size_t>(MAX_PATH_LENGTH)) {
        // Cutting the name would open some other file.
        errno = ENAMETOOLONG;
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        char c = path[i];
        mapped[i] = (c == '\\' || c == '$') ? '/' : c;
    }
    mapped[length] = '\0';
    return true;
}

}  // namespace

FILE* OpenFile(const char* path, const char* mode) {
    char mapped[MAX_PATH_LENGTH + 1];
    return MapPath(path, mapped) ? fopen(mapped, mode) : nullptr;
}

bool RenameFile(const char* from, const char* to) {
    char mappedFrom[MAX_PATH_LENGTH + 1];
    char mappedTo[MAX_PATH_LENGTH + 1];
    return MapPath(from, mappedFrom) && MapPath(to, mappedTo) && rename(mappedFrom, mappedTo) == 0;
}

bool RemoveFile(const char* path) {
    char mapped[MAX_PATH_LENGTH + 1];
    return MapPath(path, mapped) && remove(mapped) == 0;
}

}  // namespace dravo_vbn
