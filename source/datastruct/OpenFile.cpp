#include "datastruct/OpenFile.h"

#include <algorithm>
#include <cerrno>

#include "platform/Descriptor.h"

namespace dravo_vbn {

namespace {

// The path as the system takes it; false (errno EINVAL) for a null one.
bool MapPath(const char* path, std::string* mapped) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    *mapped = LocalPath(path);
    return true;
}

}  // namespace

std::string LocalPath(const char* path) {
    std::string mapped(path);
    std::replace(mapped.begin(), mapped.end(), '\\', '/');
    std::replace(mapped.begin(), mapped.end(), '$', '/');
    return mapped;
}

FILE* OpenFile(const char* path, const char* mode) {
    std::string mapped;
    return MapPath(path, &mapped) ? OpenStream(mapped.c_str(), mode) : nullptr;
}

int LastFileError() {
    return errno != 0 ? errno : EIO;
}

}  // namespace dravo_vbn
