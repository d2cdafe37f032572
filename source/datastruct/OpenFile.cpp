#include "datastruct/OpenFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "event/EventMonitor.h"
#include "platform/Descriptor.h"

namespace dravo_vbn {

namespace {

// A suffix is only taken by a file left from an earlier process of the same id; the next one is free.
const int kUniqueNameTries = 100;

std::atomic<unsigned> g_nUniqueNames(0);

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

bool RenameFile(const char* from, const char* to) {
    std::string mappedFrom;
    std::string mappedTo;
    return MapPath(from, &mappedFrom) && MapPath(to, &mappedTo) &&
           rename(mappedFrom.c_str(), mappedTo.c_str()) == 0;
}

bool RemoveFile(const char* path) {
    std::string mapped;
    return MapPath(path, &mapped) && remove(mapped.c_str()) == 0;
}

FILE* CreateUniqueFile(const char* path, std::string* name) {
    std::string mapped;
    if (!MapPath(path, &mapped)) {
        return nullptr;
    }
    // The process id keeps other processes' names apart and the count this process's own objects'.
    const std::string prefix = mapped + "." + std::to_string(getpid()) + ".";
    for (int tries = 0; tries < kUniqueNameTries; tries++) {
        *name = prefix + std::to_string(g_nUniqueNames++);
        const int fd = OpenDescriptor(name->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            FILE* file = fdopen(fd, "wb");
            if (file == nullptr) {
                const int error = errno;
                close(fd);
                unlink(name->c_str());
                errno = error;
            }
            return file;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
}

int LastFileError() {
    return errno != 0 ? errno : EIO;
}

void CWriteFailureNotice::Tell(const char* kind, const char* file, int error) {
    {
        CLockGuard guard(m_Lock);
        if (std::find(m_ToldErrors.begin(), m_ToldErrors.end(), error) != m_ToldErrors.end()) {
            return;
        }
        m_ToldErrors.push_back(error);
    }
    char reason[256];
    PrintAndReport(LOG_WARNING, "vbn_frame", "Warning: ", "could not write the %s [%s]: %s", kind,
                   LocalPath(file).c_str(), strerror_r(error, reason, sizeof reason));
}

}  // namespace dravo_vbn
