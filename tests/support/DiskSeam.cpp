/*
 * Puts a layer between the code under test and four disk calls, steered from the test's thread
 * through one process-wide state. The objects declared in the header add to a count or a delay in
 * that state when built and take it back when destroyed, and the wrapped calls read it on whatever
 * thread makes them. One-shot steps are stored there too: a wrapped call takes its step out under
 * the lock and runs it after letting the lock go, so a step may itself sync, rename or arm another
 * step.
 */
#include "support/DiskSeam.h"

#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

extern "C" {
// With the linker's wrap option, a call to fsync lands in __wrap_fsync, while __real_fsync names
// the system's own function.
int __real_fsync(int fd);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_flock(int fd, int operation);
int __real_rename(const char* from, const char* to);
int __wrap_fsync(int fd);
ssize_t __wrap_write(int fd, const void* buffer, size_t count);
int __wrap_flock(int fd, int operation);
int __wrap_rename(const char* from, const char* to);
}

namespace {

struct TSeam;
TSeam& Seam();

// Never destroyed: a thread of the code under test may still sync while the process exits.
struct TSeam {
    // Guards every field below. It is not held while a step, a sleep or a real call runs.
    std::mutex lock;
    std::condition_variable released;
    int stalls = 0;
    int waiting = 0;
    int slowMs = 0;
    int sleeping = 0;
    // Counts of the live CFailingDisk objects, by EFailingSyncs.
    int failing[3] = {};
    // Never reset, like fileSyncs, so a test that follows another in the same process should
    // compare against an earlier reading.
    int failed = 0;
    int fileSyncs = 0;
    int writesWithoutProgress = 0;
    std::function<void()> afterTryLock;
    std::function<int()> atFolderSync;
    std::function<void()> beforeRename;
};

// A child forked while a thread of the code under test is in a seam's call starts with a seam of its own:
// that thread is not the child's, nor are its hold of the lock and its wait. (Taken across the fork, the
// lock would come before the library's own, which a print takes before its write reaches the seam.)
TSeam* MakeSeam() {
    TSeam* seam = new TSeam;
    pthread_atfork(nullptr, nullptr, [] {
        // The lock and the condition are built anew in place, since the copied lock may be held by
        // a thread the child lacks. Stalls, failures and armed steps stay as copied: a child
        // forked during a stall stalls at its own fsync, and the parent's release does not reach
        // it.
        TSeam& child = Seam();
        child.waiting = 0;
        child.sleeping = 0;
        new (&child.lock) std::mutex();
        new (&child.released) std::condition_variable();
    });
    return seam;
}

TSeam& Seam() {
    static TSeam* const seam = MakeSeam();
    return *seam;
}

bool IsRegularFile(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(int fd) {
    struct stat info;
    return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int __wrap_fsync(int fd) {
    TSeam& seam = Seam();
    std::function<int()> step;
    const bool folder = IsFolder(fd);
    const bool file = !folder && IsRegularFile(fd);
    {
        std::lock_guard<std::mutex> guard(seam.lock);
        if (folder) {
            step.swap(seam.atFolderSync);
        }
        seam.fileSyncs += file ? 1 : 0;
    }
    // An error from the step returns before the stall and is not added to failed.
    if (step) {
        if (const int error = step()) {
            errno = error;
            return -1;
        }
    }
    int slowMs = 0;
    {
        std::unique_lock<std::mutex> guard(seam.lock);
        seam.waiting++;
        // Overlapping stalls add up: with two alive, the first one's end wakes the waiters, but
        // they see a count of 1 and wait on.
        seam.released.wait(guard, [&] { return seam.stalls == 0; });
        seam.waiting--;
        using dravo_vbn::test::EFailingSyncs;
        // Read after the stall, so failures switched on meanwhile hit the syncs that waited. A
        // descriptor that is neither file nor folder goes with OfFiles here, though fileSyncs
        // leaves it out.
        const int kind = static_cast<int>(folder ? EFailingSyncs::OfFolders : EFailingSyncs::OfFiles);
        if (seam.failing[static_cast<int>(EFailingSyncs::All)] > 0 || seam.failing[kind] > 0) {
            seam.failed++;
            errno = EIO;
            return -1;
        }
        slowMs = seam.slowMs;
    }
    if (slowMs > 0) {
        {
            std::lock_guard<std::mutex> guard(seam.lock);
            seam.sleeping++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        std::lock_guard<std::mutex> guard(seam.lock);
        seam.sleeping--;
    }
    return __real_fsync(fd);
}

ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    TSeam& seam = Seam();
    bool noProgress = false;
    {
        std::lock_guard<std::mutex> guard(seam.lock);
        noProgress = seam.writesWithoutProgress > 0;
    }
    // Pipes, sockets and terminals still get their output.
    if (noProgress && IsRegularFile(fd)) {
        return 0;
    }
    return __real_write(fd, buffer, count);
}

int __wrap_flock(int fd, int operation) {
    const int result = __real_flock(fd, operation);
    // A failed try-lock, a blocking lock or an unlock leaves the step armed for a later call.
    if (result != 0 || operation != (LOCK_EX | LOCK_NB)) {
        return result;
    }
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> guard(Seam().lock);
        // Swapping with an empty function takes and disarms the step at once, so of two threads
        // only one runs it.
        step.swap(Seam().afterTryLock);
    }
    if (step) {
        step();
    }
    return result;
}

int __wrap_rename(const char* from, const char* to) {
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> guard(Seam().lock);
        step.swap(Seam().beforeRename);
    }
    if (step) {
        step();
    }
    return __real_rename(from, to);
}

namespace dravo_vbn {
namespace test {

CStalledDisk::CStalledDisk() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().stalls++;
}

CStalledDisk::~CStalledDisk() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().stalls--;
    Seam().released.notify_all();
}

int CStalledDisk::Waiting() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    return Seam().waiting;
}

CSlowDisk::CSlowDisk(int ms) {
    std::lock_guard<std::mutex> guard(Seam().lock);
    // Delays add up: 100 and 50 make each sync sleep 150 ms, and 50 once the first object is gone.
    Seam().slowMs += ms;
    m_nMs = ms;
}

int CSlowDisk::Sleeping() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    return Seam().sleeping;
}

CSlowDisk::~CSlowDisk() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().slowMs -= m_nMs;
}

CFailingDisk::CFailingDisk(EFailingSyncs which) : m_Which(which) {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().failing[static_cast<int>(m_Which)]++;
}

CFailingDisk::~CFailingDisk() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().failing[static_cast<int>(m_Which)]--;
}

int CFailingDisk::Failed() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    return Seam().failed;
}

CWritesWithoutProgress::CWritesWithoutProgress() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().writesWithoutProgress++;
}

CWritesWithoutProgress::~CWritesWithoutProgress() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().writesWithoutProgress--;
}

int FileSyncsBegun() {
    std::lock_guard<std::mutex> guard(Seam().lock);
    return Seam().fileSyncs;
}

// Arming again before the step has run replaces it, and an empty function disarms it.
void AtNextFolderSync(std::function<int()> step) {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().atFolderSync = std::move(step);
}

void AfterNextTryLock(std::function<void()> step) {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().afterTryLock = std::move(step);
}

void BeforeNextRename(std::function<void()> step) {
    std::lock_guard<std::mutex> guard(Seam().lock);
    Seam().beforeRename = std::move(step);
}

}  // namespace test
}  // namespace dravo_vbn
