// The one gate between the library's making of descriptors and the line writer's look at a standard
// stream: while standard output or standard error is closed, a descriptor just made may stand at its number
// until it is moved above 2, and the writer must never take it for the stream, not even for that moment.
#pragma once

#include <pthread.h>

namespace dravo_vbn {

// Makers pass it side by side; while standard output or standard error is closed, the writer looks only
// while none is inside. With both open, nothing a maker makes can take their numbers and a maker holds no
// line, however long its call takes (a slow name look-up, an open on a stalled mount); only an application
// that closes one of them at that very moment meets a maker it does not see.
class CDescriptorGate {
public:
    static CDescriptorGate& Get();

    // Around every call of the library that may make a descriptor, its own or one a C library call makes:
    // true when the maker is counted (a standard stream was closed), and must leave.
    bool EnterMaking();
    void LeaveMaking();

    // The writer's look: true, the gate held, when no counted maker is inside; false at once otherwise.
    bool TryLook();
    // Waits until no counted maker is inside, then holds the gate (for a write that may wait, outside
    // every other lock of the writer); waits as long as a maker's call takes.
    void WaitToLook();
    void EndLook();

    // The line writer holds the gate across fork, after its own lock.
    void HoldForFork() { pthread_mutex_lock(&m_Lock); }
    void ReleaseAfterFork() { pthread_mutex_unlock(&m_Lock); }
    // The makers inside at the fork are the parent's threads, which the child has not.
    void ReleaseInChild();

private:
    pthread_mutex_t m_Lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_NoneMaking = PTHREAD_COND_INITIALIZER;
    int m_nMaking = 0;
};

// Passes the gate as a maker for its scope.
class CMakingDescriptors {
public:
    CMakingDescriptors() : m_bCounted(CDescriptorGate::Get().EnterMaking()) {}
    ~CMakingDescriptors() {
        if (m_bCounted) {
            CDescriptorGate::Get().LeaveMaking();
        }
    }
    CMakingDescriptors(const CMakingDescriptors&) = delete;
    CMakingDescriptors& operator=(const CMakingDescriptors&) = delete;

private:
    const bool m_bCounted;
};

}  // namespace dravo_vbn
