#include "platform/BoundedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Descriptor.h"

namespace dravo_vbn {

namespace {

int LastError() {
    return errno != 0 ? errno : EIO;
}

}  // namespace

bool ReadAtMost(int descriptor, size_t limit, std::string* text) {
    text->assign(limit + 1, '\0');
    size_t used = 0;
    while (used < text->size()) {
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
    const int descriptor = OpenDescriptor(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        return LastError();
    }
    int result = 0;
    if (fstat(descriptor, &info) != 0) {
        result = LastError();
    } else if (!S_ISREG(info.st_mode)) {
        result = kNotRegularFile;
    } else if (!ReadAtMost(descriptor, limit, text)) {
        result = LastError();
    }
    close(descriptor);
    return result;
}

}  // namespace dravo_vbn
