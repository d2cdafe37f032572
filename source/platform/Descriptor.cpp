/*
 * Opens files so that a successful open yields a close-on-exec descriptor above 2. A stream open
 * turns its mode into flags and goes through OpenDescriptor, which stays in the gate as a maker
 * until the descriptor has been moved. A caller already holding the gate uses the inside variant,
 * since entering again could block on its own lock.
 */
#include "platform/Descriptor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DescriptorGate.h"

namespace dravo_vbn {

int KeepAboveStandardStreams(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) {
        return fd;
    }
    // Takes the lowest free number from 3 up; close may change errno, so the error is saved first.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int OpenDescriptor(const char* path, int flags, mode_t mode) {
    CMakingDescriptors making;
    return OpenDescriptorInsideGate(path, flags, mode);
}

int OpenDescriptorInsideGate(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return KeepAboveStandardStreams(fd);
}

// The open flags of a fopen mode; false for a mode fopen would not take this way.
static bool OpenFlags(const char* mode, int* flags) {
    const bool update = strchr(mode, '+') != nullptr;
    // Only + and b may follow the letter: "rb+" spans 2 of 2, "re" 0 of 1.
    if (strspn(mode + 1, "+b") != strlen(mode + 1)) {
        return false;
    }
    switch (mode[0]) {
        case 'r':
            *flags = update ? O_RDWR : O_RDONLY;
            return true;
        case 'w':
            *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            return true;
        case 'a':
            *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            return true;
        default:
            return false;
    }
}

FILE* OpenStream(const char* path, const char* mode) {
    int flags = 0;
    if (!OpenFlags(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenDescriptor(path, flags, 0666);
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

}  // namespace dravo_vbn
