#include "datastruct/ReplacementFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "datastruct/OpenFile.h"
#include "platform/BoundedRead.h"
#include "platform/BoundedWait.h"
#include "platform/Descriptor.h"

namespace dravo_vbn {

namespace {

// A name is only taken by a file that another process of the same id left, which is cleared on the way, or
// that a live one writes (another PID namespace on a shared folder): the next count is tried.
const int kNameTries = 100;
// What a replacement's own file has after the name of the file it replaces; a user's copy of the file,
// dated or numbered, never has it.
const char kOwnFileMark[] = ".kesto-save.";
// Another replacement holds the folder only from a look at its file to a rename, so only a process stopped
// in between, or a child forked in between, holds it longer.
const int kHoldWaitMs = 500;
// How much of the file in place OnlyOverUnusable shows its caller: more than a file it can use holds.
const size_t kLookLimit = 4096;

std::atomic<unsigned> g_nReplacements(0);

// A replacement holds an exclusive lock on its file from its making to its rename; the system drops the
// lock of a process that dies. A file no one holds is abandoned: it is removed, unless the name meanwhile
// names another file.
bool RemoveIfAbandoned(const std::string& name) {
    const int descriptor = OpenDescriptor(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
    if (descriptor < 0) {
        return false;
    }
    struct stat opened;
    struct stat named;
    const bool removed = flock(descriptor, LOCK_EX | LOCK_NB) == 0 && fstat(descriptor, &opened) == 0 &&
                         S_ISREG(opened.st_mode) && lstat(name.c_str(), &named) == 0 &&
                         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
                         unlink(name.c_str()) == 0;
    close(descriptor);
    return removed;
}

// Digits, a point and digits, and nothing more.
bool IsProcessAndCount(const char* suffix) {
    const char* at = suffix;
    for (int part = 0; part < 2; part++) {
        const char* start = at;
        while (isdigit(static_cast<unsigned char>(*at))) {
            at++;
        }
        if (at == start || *at != (part == 0 ? '.' : '\0')) {
            return false;
        }
        at++;
    }
    return true;
}

// A new file beside target that no one else writes, open for writing and held; -1 (errno kept) on failure.
int MakeHeldFile(const std::string& target, std::string* name) {
    const std::string prefix = target + kOwnFileMark + std::to_string(getpid()) + ".";
    bool sameName = false;
    for (int tries = 0; tries < kNameTries; tries++) {
        if (!sameName) {
            *name = prefix + std::to_string(g_nReplacements++);
        }
        sameName = false;
        const int descriptor = OpenDescriptor(name->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (descriptor < 0) {
            if (errno != EEXIST) {
                return -1;
            }
            sameName = RemoveIfAbandoned(*name);
            continue;
        }
        // A folder whose system keeps no locks cannot tell abandoned files either: the file goes on unheld.
        // The lock is never waited for: only someone clearing the folder can hold a file this new, and that
        // one takes it away; such a file, or one taken away between its making and the lock, is given up.
        struct stat info;
        const bool taken = flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (!taken && fstat(descriptor, &info) == 0 && info.st_nlink > 0) {
            return descriptor;
        }
        close(descriptor);
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int descriptor, const std::string& content) {
    for (size_t written = 0; written < content.size();) {
        const ssize_t step = write(descriptor, content.data() + written, content.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        // A write that makes no progress without an error would make none the next time either.
        if (step <= 0) {
            errno = step == 0 ? EIO : errno;
            return false;
        }
        written += static_cast<size_t>(step);
    }
    return true;
}

// The folder target is in, open for reading; -1 (errno kept) on failure.
int OpenFolderOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    return OpenDescriptor(folder.c_str(), O_RDONLY | O_DIRECTORY);
}

// The folder of target, open in *held and locked, so that no other replacement in it puts its file in place
// until it is closed. The folder, not the file: a replacement's own file, which becomes the file in place,
// is locked too, and so is its copy in a child forked meanwhile for as long as that child lives. 0, or
// EWOULDBLOCK where another holds it past the bound; a folder that cannot be opened or locked (a file
// system that keeps no locks) is not held (*held -1) and gives 0.
int HoldFolderOf(const std::string& target, int* held) {
    *held = -1;
    const int descriptor = OpenFolderOf(target);
    if (descriptor < 0) {
        return 0;
    }
    int lockError = 0;
    const bool tried = CBoundedWait(kHoldWaitMs).Until([&] {
        lockError = flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        return lockError != EWOULDBLOCK;
    });
    if (!tried || lockError != 0) {
        close(descriptor);
        return tried ? 0 : EWOULDBLOCK;
    }
    *held = descriptor;
    return 0;
}

// The file at name takes target's place while no file is there (EEXIST otherwise).
int PutWhereMissing(const std::string& name, const std::string& target) {
    if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // A file system that cannot rename without replacing still links without replacing.
    if ((errno == EINVAL || errno == ENOSYS) && link(name.c_str(), target.c_str()) == 0) {
        unlink(name.c_str());
        return 0;
    }
    return LastFileError();
}

// With the folder held: the file at name takes target's place as placement allows.
int PutInPlaceHeld(const std::string& name, const std::string& target, EPlacement placement,
                   const TReplacement* replacement) {
    if (placement == EPlacement::Replace) {
        return rename(name.c_str(), target.c_str()) == 0 ? 0 : LastFileError();
    }
    if (placement == EPlacement::OnlyWhereMissing) {
        return PutWhereMissing(name, target);
    }
    std::string content;
    const int read = ReadSmallFile(target.c_str(), kLookLimit, &content);
    // A replacement of a writer that holds no folder may still come first.
    if (read == ENOENT) {
        return PutWhereMissing(name, target);
    }
    if (read == kNotRegularFile ||
        (read == 0 && replacement != nullptr && replacement->usable && replacement->usable(content))) {
        return EEXIST;
    }
    if (read != 0) {
        return read;
    }
    return rename(name.c_str(), target.c_str()) == 0 ? 0 : LastFileError();
}

// The file at name takes target's place, as placement allows; 0 or the system's error number. A new content
// never waits for long: a replacement that only replaces goes on where the folder cannot be held.
int PutInPlace(const std::string& name, const std::string& target, EPlacement placement,
               const TReplacement* replacement) {
    int held = -1;
    const int holding = HoldFolderOf(target, &held);
    if (holding != 0 && placement == EPlacement::OnlyOverUnusable) {
        return holding;
    }
    const int error = PutInPlaceHeld(name, target, placement, replacement);
    if (held >= 0) {
        // The lock is the open folder's, which a child forked meanwhile shares for as long as it lives: only
        // an unlock ends it for the child too.
        flock(held, LOCK_UN);
        close(held);
    }
    return error;
}

// The folder's entries go to disk too, so that a power cut after the rename does not bring back the file
// replaced. A folder that cannot be opened for reading, or whose file system syncs no folders, is left to
// the system: the new file is in place all the same.
int SyncFolderOf(const std::string& target) {
    const int descriptor = OpenFolderOf(target);
    if (descriptor < 0) {
        return 0;
    }
    const int error = fsync(descriptor) == 0 || errno == EINVAL ? 0 : LastFileError();
    close(descriptor);
    return error;
}

}  // namespace

int ReplaceFile(const char* path, const std::string& content, EPlacement placement,
                TReplacement* replacement) {
    if (path == nullptr) {
        return EINVAL;
    }
    const std::string target = LocalPath(path);
    struct stat replaced;
    const bool keepMode = stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    std::string name;
    const int descriptor = MakeHeldFile(target, &name);
    if (descriptor < 0) {
        return LastFileError();
    }
    // Put in place while still held, so that no one clearing the folder takes it for abandoned; on disk
    // before it takes the old file's place. Once synced, closing cannot lose it.
    int error = 0;
    if ((keepMode && fchmod(descriptor, replaced.st_mode & 07777) != 0) || !WriteAll(descriptor, content) ||
        fsync(descriptor) != 0) {
        error = LastFileError();
    } else if (replacement != nullptr && replacement->stillWanted && !replacement->stillWanted()) {
        error = ECANCELED;
    } else {
        error = PutInPlace(name, target, placement, replacement);
    }
    if (error != 0) {
        unlink(name.c_str());
    }
    close(descriptor);
    if (error != 0) {
        return error;
    }
    if (replacement != nullptr) {
        replacement->inPlace = true;
    }
    return SyncFolderOf(target);
}

void RemoveAbandonedReplacements(const char* path) {
    if (path == nullptr) {
        return;
    }
    const std::string target = LocalPath(path);
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string start = target.substr(folder.size()) + kOwnFileMark;
    const int descriptor = OpenDescriptor(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    DIR* directory = descriptor >= 0 ? fdopendir(descriptor) : nullptr;
    if (directory == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return;
    }
    while (const dirent* entry = readdir(directory)) {
        if (strncmp(entry->d_name, start.c_str(), start.size()) == 0 &&
            IsProcessAndCount(entry->d_name + start.size())) {
            RemoveIfAbandoned(folder + entry->d_name);
        }
    }
    closedir(directory);
}

}  // namespace dravo_vbn
