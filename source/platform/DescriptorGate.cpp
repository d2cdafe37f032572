#include "platform/DescriptorGate.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

static const uint64_t kInsideMask = 0xFFFFFFFFull;
static const uint64_t kOneEntered = 1ull << 32;

CDescriptorGate& CDescriptorGate::Get() {
    // Constant-initialised: there before any load-time code makes a descriptor.
    static CNeverDestroyed<CDescriptorGate> gate;
    return gate.Get();
}

bool CDescriptorGate::IsAStandardStreamClosed() {
    return fcntl(STDOUT_FILENO, F_GETFD) < 0 || fcntl(STDERR_FILENO, F_GETFD) < 0;
}

// Without the lock where the look is sound without it: no counted maker inside before it, none entered or
// left during it, both streams open. Otherwise the look is made again under the lock, where no counted
// maker comes or goes.
bool CDescriptorGate::EnterMaking() {
    const uint64_t before = m_Makers.load();
    if ((before & kInsideMask) == 0 && !IsAStandardStreamClosed() && m_Makers.load() == before) {
        return false;
    }
    pthread_mutex_lock(&m_Lock);
    const bool counted = (m_Makers.load() & kInsideMask) != 0 || IsAStandardStreamClosed();
    if (counted) {
        m_Makers.fetch_add(kOneEntered + 1);
    }
    pthread_mutex_unlock(&m_Lock);
    return counted;
}

void CDescriptorGate::LeaveMaking() {
    pthread_mutex_lock(&m_Lock);
    if ((m_Makers.fetch_sub(1) & kInsideMask) == 1) {
        pthread_cond_broadcast(&m_NoneMaking);
    }
    pthread_mutex_unlock(&m_Lock);
}

bool CDescriptorGate::TryLook() {
    pthread_mutex_lock(&m_Lock);
    if ((m_Makers.load() & kInsideMask) == 0) {
        return true;
    }
    pthread_mutex_unlock(&m_Lock);
    return false;
}

void CDescriptorGate::WaitToLook() {
    pthread_mutex_lock(&m_Lock);
    while ((m_Makers.load() & kInsideMask) != 0) {
        pthread_cond_wait(&m_NoneMaking, &m_Lock);
    }
}

void CDescriptorGate::EndLook() {
    pthread_mutex_unlock(&m_Lock);
}

// A descriptor a parent's thread was making at the fork is in the child as any other, and no thread of the
// child moves it: a child forked at that moment with its standard output closed may take it for the stream.
void CDescriptorGate::ReleaseInChild() {
    m_Makers.store(m_Makers.load() & ~kInsideMask);
    pthread_cond_init(&m_NoneMaking, nullptr);
    pthread_mutex_unlock(&m_Lock);
}

}  // namespace dravo_vbn
