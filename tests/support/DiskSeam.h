// Test seam over the disk calls of the code under test, for suites linked with the kesto_disk_seam target
// (which wraps fsync, write, flock and rename at link time): a disk that stalls, one that is slow, one whose
// syncs fail, writes that make no progress, a look at the moment a folder is synced, and a step taken by
// "another process" right after a try-lock. Every
// call passes through unchanged otherwise.
#pragma once

#include <functional>

namespace dravo_vbn {
namespace test {

// While one lives, every fsync waits until it is gone: a disk that stalls for as long as the test wants.
class CStalledDisk {
public:
    CStalledDisk();
    ~CStalledDisk();
    CStalledDisk(const CStalledDisk&) = delete;
    CStalledDisk& operator=(const CStalledDisk&) = delete;

    // The number of fsync calls waiting now.
    static int Waiting();
};

// While one lives, every fsync takes ms longer.
class CSlowDisk {
public:
    explicit CSlowDisk(int ms);
    ~CSlowDisk();
    // The number of fsync calls in the time it adds now: their threads wait in the system, holding nothing.
    static int Sleeping();
    CSlowDisk(const CSlowDisk&) = delete;
    CSlowDisk& operator=(const CSlowDisk&) = delete;

private:
    int m_nMs;
};

// Which syncs a CFailingDisk fails: every one, only those of files, or only those of folders.
enum class EFailingSyncs { All, OfFiles, OfFolders };

// While one lives, the fsyncs it names fail with EIO, as on a disk that has gone bad or away; the others
// work.
class CFailingDisk {
public:
    explicit CFailingDisk(EFailingSyncs which = EFailingSyncs::All);
    ~CFailingDisk();
    CFailingDisk(const CFailingDisk&) = delete;
    CFailingDisk& operator=(const CFailingDisk&) = delete;

    // The number of fsync calls failed so far by any.
    static int Failed();

private:
    const EFailingSyncs m_Which;
};

// While one lives, a write to a regular file returns 0 with no error, as some network and user-space file
// systems do.
class CWritesWithoutProgress {
public:
    CWritesWithoutProgress();
    ~CWritesWithoutProgress();
    CWritesWithoutProgress(const CWritesWithoutProgress&) = delete;
    CWritesWithoutProgress& operator=(const CWritesWithoutProgress&) = delete;
};

// The number of fsyncs of regular files begun so far in this process, the slow or failing ones too.
int FileSyncsBegun();

// step runs once, at the next fsync of a folder, before it is made; the sync then fails with the error
// number step returns, unless that is 0.
void AtNextFolderSync(std::function<int()> step);

// step runs once, right after the next flock(LOCK_EX | LOCK_NB) that takes its lock, before the caller
// sees the result.
void AfterNextTryLock(std::function<void()> step);

// step runs once, right before the next rename is made.
void BeforeNextRename(std::function<void()> step);

}  // namespace test
}  // namespace dravo_vbn
