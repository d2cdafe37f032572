#include "platform/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Descriptor.h"

namespace dravo_vbn {

namespace {

int LastError() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

// Grown as the bytes come rather than made limit + 1 long at once: a generous bound costs a small file
// nothing.
bool ReadAtMost(int descriptor, size_t limit, std::string* text) {
    const size_t wanted = limit + 1;
    text->clear();
    size_t used = 0;
    while (used < wanted) {
        if (used == text->size()) {
            text->resize(std::min(wanted, std::max<size_t>(4096, 2 * used)));
        }
        const ssize_t got = read(descriptor, &(*text)[used], text->size() - used);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            text->resize(used);
            return false;
        }
        if (got == 0) {
            break;
        }
        used += static_cast<size_t>(got);
    }
    text->resize(used);
    return true;
}

// Opens path with flags and reads it; with regularOnly, what is not a regular file once open is not read.
static int ReadOpened(const char* path, int flags, bool regularOnly, size_t limit, std::string* text) {
    const int descriptor = OpenDescriptor(path, flags);
    if (descriptor < 0) {
        return LastError();
    }
    int result = 0;
    struct stat info;
    if (regularOnly && fstat(descriptor, &info) != 0) {
        result = LastError();
    } else if (regularOnly && !S_ISREG(info.st_mode)) {
        result = kNotRegularFile;
    } else if (!ReadAtMost(descriptor, limit, text)) {
        result = LastError();
    }
    close(descriptor);
    return result;
}

int ReadSmallFile(const char* path, size_t limit, std::string* text) {
    text->clear();
    struct stat info;
    if (stat(path, &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return kNotRegularFile;
    }
    // Without waiting: what was a file at the look may be a FIFO at the open.
    return ReadOpened(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, true, limit, text);
}

int ReadFileAtMost(const char* path, size_t limit, std::string* text) {
    text->clear();
    return ReadOpened(path, O_RDONLY, false, limit, text);
}

}  // namespace dravo_vbn
