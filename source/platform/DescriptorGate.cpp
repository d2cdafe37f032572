#include "platform/DescriptorGate.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/NeverDestroyed.h"

namespace dravo_vbn {

CDescriptorGate& CDescriptorGate::Get() {
    // Constant-initialised: there before any load-time code makes a descriptor.
    static CNeverDestroyed<CDescriptorGate> gate;
    return gate.Get();
}

bool CDescriptorGate::EnterMaking() {
    if (fcntl(STDOUT_FILENO, F_GETFD) >= 0 && fcntl(STDERR_FILENO, F_GETFD) >= 0) {
        return false;
    }
    pthread_mutex_lock(&m_Lock);
    m_nMaking++;
    pthread_mutex_unlock(&m_Lock);
    return true;
}

void CDescriptorGate::LeaveMaking() {
    pthread_mutex_lock(&m_Lock);
    if (--m_nMaking == 0) {
        pthread_cond_broadcast(&m_NoneMaking);
    }
    pthread_mutex_unlock(&m_Lock);
}

bool CDescriptorGate::TryLook() {
    pthread_mutex_lock(&m_Lock);
    if (m_nMaking == 0) {
        return true;
    }
    pthread_mutex_unlock(&m_Lock);
    return false;
}

void CDescriptorGate::WaitToLook() {
    pthread_mutex_lock(&m_Lock);
    while (m_nMaking > 0) {
        pthread_cond_wait(&m_NoneMaking, &m_Lock);
    }
}

void CDescriptorGate::EndLook() {
    pthread_mutex_unlock(&m_Lock);
}

// A descriptor a parent's thread was making at the fork is in the child as any other, and no thread of the
// child moves it: a child forked at that moment with its standard output closed may take it for the stream.
void CDescriptorGate::ReleaseInChild() {
    m_nMaking = 0;
    pthread_cond_init(&m_NoneMaking, nullptr);
    pthread_mutex_unlock(&m_Lock);
}

}  // namespace dravo_vbn
