/*
 * Wraps a pthread mutex set up as recursive, so a thread that holds it may lock again, as
 * CReactor::RemoveHandler does through RemoveIO.
 */
#include "event/Mutex.h"

namespace dravo_vbn {

CMutex::CMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMutex::~CMutex() {
    pthread_mutex_destroy(&m_mutex);
}

void CMutex::Lock() {
    pthread_mutex_lock(&m_mutex);
}

void CMutex::Unlock() {
    pthread_mutex_unlock(&m_mutex);
}

}  // namespace dravo_vbn
