// The one gate between the library's making of descriptors and the line writer's look at a standard
// stream: a descriptor just made may stand at 0, 1 or 2 until it is moved above them, and the writer must
// never take it for a standard stream, not even for that moment.
#pragma once

#include <pthread.h>

namespace dravo_vbn {

// Makers pass it side by side; the writer looks only while none is inside. Every holding is brief (a count
// changed, a descriptor looked at and copied), so nobody waits on it for long.
class CDescriptorGate {
public:
    static CDescriptorGate& Get();

    // Around every call of the library that may make a descriptor, its own or one a C library call makes.
    void EnterMaking();
    void LeaveMaking();

    // The writer's look: true, the gate held, when no descriptor is being made; false at once otherwise.
    bool TryLook();
    // Waits until no descriptor is being made, then holds the gate (for the writer's own thread).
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
    CMakingDescriptors() { CDescriptorGate::Get().EnterMaking(); }
    ~CMakingDescriptors() { CDescriptorGate::Get().LeaveMaking(); }
    CMakingDescriptors(const CMakingDescriptors&) = delete;
    CMakingDescriptors& operator=(const CMakingDescriptors&) = delete;
};

}  // namespace dravo_vbn
