/*
 * Keeps the mutex among the fork holds only while it is initialised, since forks lock it.
 */
#include "platform/ProcessLock.h"

namespace dravo_vbn {

CProcessLock::CProcessLock() {
    pthread_mutex_init(&m_Mutex, nullptr);
    JoinForkHolds(FORK_HELD_AMONG_LOCKS);
}

CProcessLock::~CProcessLock() {
    LeaveForkHolds();
    pthread_mutex_destroy(&m_Mutex);
}

}  // namespace dravo_vbn
