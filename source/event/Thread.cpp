#include "event/Thread.h"

#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "platform/AbandonedThread.h"
#include "platform/Print.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

// The library has no operation that sets a prefix; kept so full names read "prefix.name".
static const char* const kThreadNamePrefix = "";

CThread::CThread()
    : m_handle(),
      m_hasHandle(false),
      m_finished(true),
      m_bDetachAtEnd(false),
      m_threadId(0),
      m_bindRequested(false),
      m_bindOptionA(false),
      m_bindCpu(-1),
      m_bindOptionB(false) {
    m_name[0] = '\0';
}

CThread::~CThread() {
    CLockGuard guard(m_handleLock);
    if (m_hasHandle) {
        DetachNativeThread(m_handle);
        m_hasHandle = false;
    }
}

bool CThread::Create() {
    CLockGuard guard(m_handleLock);
    if (m_hasHandle) {
        if (!m_finished.load()) {
            return true;
        }
        // The previous run has ended but nobody joined it: reap it before reusing the object.
        JoinNativeThread(m_handle);
        m_hasHandle = false;
    }
    m_finished.store(false);
    if (!StartNativeThread(&m_handle, &CThread::StartInThread, this)) {
        m_finished.store(true);
        return false;
    }
    m_hasHandle = true;
    return true;
}

void* CThread::StartInThread(void* argument) {
    CThread* self = static_cast<CThread*>(argument);
    // Recorded before anything else runs, so the body sees itself as current (a SendEvent to its own
    // dispatcher must run in place, not wait for itself).
    self->m_threadId.store(CurrentThreadId());
    CAbandonedThread::MarkLibraryThread(&self->m_where);
    UnblockSynchronousSignals();

    char fullName[1024];
    if (self->m_name[0] != '\0') {
        snprintf(fullName, sizeof fullName, "%s.%s", kThreadNamePrefix, self->m_name);
    } else {
        snprintf(fullName, sizeof fullName, "%s", kThreadNamePrefix);
    }
    if (self->m_name[0] != '\0') {
        NameCurrentThread(self->m_name);
    }
    Print("ThreadId[%ld], name[%s]\n", static_cast<long>(self->m_threadId.load()), fullName);
    g_EventMonitor.Report(LOG_INFO, "vbn_frame", "%s, Pid[%ld] ThreadId[%ld], name[%s]",
                          "dravo_vbn::CThread::StartInThread", static_cast<long>(CurrentProcessId()),
                          static_cast<long>(self->m_threadId.load()), fullName);

    if (self->InitInstance()) {
        self->Run();
    }
    self->ExitInstance();
    if (self->m_bDetachAtEnd.load()) {
        DetachNativeThread(pthread_self());
    }
    self->m_finished.store(true);
    return nullptr;
}

bool CThread::Join() {
    // A thread cannot wait for itself: there is nothing to wait for here, and the handle stays for the
    // owner, whose Join must still wait before the object may go.
    if (IsCurrentThread()) {
        return true;
    }
    CLockGuard guard(m_handleLock);
    if (!m_hasHandle) {
        return true;
    }
    bool alreadyEnded = m_finished.load();
    JoinNativeThread(m_handle);
    m_hasHandle = false;
    return alreadyEnded;
}

bool CThread::IsCurrentThread() const {
    return m_threadId.load() == CurrentThreadId();
}

void CThread::SetName(const char* name) {
    strncpy(m_name, name, sizeof m_name - 1);
    m_name[sizeof m_name - 1] = '\0';
}

void CThread::SetCpuBind(int cpu, bool optionA, bool optionB) {
    m_bindRequested = true;
    m_bindOptionA = optionA;
    m_bindCpu = cpu;
    m_bindOptionB = optionB;
}

}  // namespace dravo_vbn
