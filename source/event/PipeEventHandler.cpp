/*
 * Ends a reactor's wait by sending one byte through a local socket pair. Notify sets the reactor's
 * flag, then writes a byte unless one is still unread or notifications come too fast; the reactor
 * learns the read end from GetIds and calls HandleInput, which takes the byte out. The written and
 * read counters join the two sides: Notify compares them to tell whether a byte is still under
 * way. Until the constructor or InitPipe has made the pipe, Notify sends nothing.
 */
#include "event/PipeEventHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "event/Reactor.h"
#include "platform/Print.h"
#include "platform/Socket.h"

namespace dravo_vbn {

static const uint32_t kRateWindowMs = 15;
static const int64_t kMaxNotifiesPerMs = 40;

CPipeEventHandler::CPipeEventHandler(CReactor* reactor, bool createNow)
    : CEventHandler(reactor),
      m_ReadSocket(NO_SOCKET),
      m_WriteSocket(NO_SOCKET),
      m_LastCheckTime(reactor->GetMilTime()),
      m_NotifyCount(0),
      m_WritingEnabled(true),
      m_PipeCreated(createNow),
      m_BytesWritten(0),
      m_BytesRead(0) {
    if (createNow) {
        if (!CreatePipe(&m_ReadSocket, &m_WriteSocket)) {
            RUNTIME_ERROR("Create Pipe failed !");
        }
        m_pReactor->RegisterIO(this);
    }
}

CPipeEventHandler::~CPipeEventHandler() {
    SocketClose(m_WriteSocket);
    SocketClose(m_ReadSocket);
}

bool CPipeEventHandler::InitPipe() {
    // Already true when the constructor was given createNow, so the handler is not registered a
    // second time.
    if (m_PipeCreated) {
        return true;
    }
    if (!CreatePipe(&m_ReadSocket, &m_WriteSocket)) {
        SocketClose(m_ReadSocket);
        SocketClose(m_WriteSocket);
        m_ReadSocket = NO_SOCKET;
        m_WriteSocket = NO_SOCKET;
        return false;
    }
    m_PipeCreated = true;
    m_pReactor->RegisterIO(this);
    return true;
}

// A socket pair rather than a loopback TCP listener: no other local process can connect to it.
bool CPipeEventHandler::CreatePipe(int* readSocket, int* writeSocket) {
    if (SocketPair(readSocket, writeSocket)) {
        return true;
    }
    Print("RuntimeError:%s in line %d of file %s\n", "Can not create socket for Pipe", __LINE__, __FILE__);
    return false;
}

// writeId stays untouched, so the 0 that DispatchIOs starts with keeps this handler out of the
// write set.
void CPipeEventHandler::GetIds(int* readId, int* /*writeId*/) {
    *readId = m_ReadSocket == NO_SOCKET ? 0 : m_ReadSocket;
}

int CPipeEventHandler::HandleInput() {
    char byte;
    int n = SocketReceive(m_ReadSocket, &byte, 1);
    if (n == 1) {
        // Lets the next Notify write again: without this count it would take the byte for unread
        // and stay silent.
        m_BytesRead.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (n == SOCKET_WOULD_BLOCK) {
        return 0;
    }
    int error = errno;
    g_EventMonitor.Report(LOG_ERROR, "Pipe", "read notify error from pipe ret=%d last error=%d", n, error);
    PrintToStandardError("READ::%s\n", strerror(error));
    m_pReactor->RemoveIO(this);
    return 0;
}

void CPipeEventHandler::Notify() {
    // Comes before the early returns, so the flag is set even when no byte is written.
    m_pReactor->SetNotify(true);
    int count = m_NotifyCount.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t now = m_pReactor->GetMilTime();
    // Unsigned, so a pipe left idle for weeks still closes its window on the next notification.
    uint32_t elapsed = now - m_LastCheckTime.load(std::memory_order_relaxed);
    if (elapsed > kRateWindowMs) {
        m_LastCheckTime.store(now, std::memory_order_relaxed);
        m_NotifyCount.store(0, std::memory_order_relaxed);
        // With 20 ms elapsed the limit is 800: a count of 801 silences the pipe until a later
        // window closes within its limit, 800 keeps it on. The product is 64-bit because 32 bits
        // would overflow after about 30 hours idle.
        if (count > static_cast<int64_t>(elapsed) * kMaxNotifiesPerMs) {
            m_WritingEnabled.store(false, std::memory_order_relaxed);
            return;
        }
        m_WritingEnabled.store(true, std::memory_order_relaxed);
    }
    if (!m_WritingEnabled.load(std::memory_order_relaxed) || m_WriteSocket == NO_SOCKET) {
        return;
    }
    // A byte still in the pipe wakes the reactor anyway.
    if (m_BytesWritten.load(std::memory_order_relaxed) > m_BytesRead.load(std::memory_order_relaxed)) {
        return;
    }
    char byte = 0;
    int n = SocketSend(m_WriteSocket, &byte, 1);
    if (n == 1) {
        m_BytesWritten.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (n == SOCKET_WOULD_BLOCK) {
        return;
    }
    int error = errno;
    g_EventMonitor.Report(LOG_ERROR, "Pipe", "write notify error to pipe ret=%d last error=%d", n, error);
    PrintToStandardError("write::%s\n", strerror(error));
}

}  // namespace dravo_vbn
