// The one gate between the library's making of descriptors and the line writer's look at a standard
// stream: while standard output or standard error is closed, a descriptor just made may stand at its number
// until it is moved above 2, and the writer must never take it for the stream, not even for that moment.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace dravo_vbn {

// Makers pass it side by side; a maker is counted when it finds standard output or standard error closed,
// or another counted maker inside (whose descriptor may be what stands at the number it looks at), and the
// writer looks only while no counted maker is inside. A maker that finds both open and none counted is not
// counted and holds no line, however long its call takes (a slow name look-up, an open on a stalled mount):
// what it makes cannot take their numbers. Only an application that closes one of them while such a maker
// is inside meets a maker the writer does not see.
class CDescriptorGate {
public:
    static CDescriptorGate& Get();

    // Around every call of the library that may make a descriptor, its own or one a C library call makes:
    // true when the maker is counted, and must leave.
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
    static bool IsAStandardStreamClosed();

    pthread_mutex_t m_Lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_NoneMaking = PTHREAD_COND_INITIALIZER;
    // The counted makers inside (low half) and how many have entered (high half), changed under the lock: a
    // maker that reads it unchanged on both sides of its look at the streams saw no counted maker's
    // descriptor at their numbers.
    std::atomic<uint64_t> m_Makers{0};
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
