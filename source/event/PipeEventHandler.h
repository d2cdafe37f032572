// The wake-up pipe: a local socket pair whose read end the reactor watches, so another thread can end the
// reactor's wait at once by writing one byte.
#pragma once

#include <atomic>
#include <cstdint>

#include "event/EventHandler.h"

namespace dravo_vbn {

class CPipeEventHandler : public CEventHandler {
public:
    // With createNow the pipe is made and registered at once (a failure stops the process); otherwise
    // InitPipe does it later.
    CPipeEventHandler(CReactor* reactor, bool createNow);
    ~CPipeEventHandler() override;

    // Drains one wake-up byte. A closed or broken pipe leaves the reactor, which would otherwise find it
    // readable in every cycle.
    int HandleInput() override;
    // The read end, 0 while there is no pipe (the reactor's "none"; descriptor 0 itself cannot be a pipe end
    // while the host program keeps its standard input open).
    void GetIds(int* readId, int* writeId) override;

    // Any thread, no lock: at most one byte is in the pipe at a time, and under a flood of more than 40
    // notifications per millisecond (windows over 15 ms) the pipe stays silent and the reactor falls back on
    // its 10 ms wait. Lost updates of the counters only cost an extra or a missing byte.
    virtual void Notify();

    // Creates the pipe and registers with the reactor, once; false (both ends closed) when it cannot be made.
    bool InitPipe();
    bool CreatePipe(int* readSocket, int* writeSocket);

private:
    int m_ReadSocket;
    int m_WriteSocket;
    std::atomic<uint32_t> m_LastCheckTime;
    std::atomic<int> m_NotifyCount;
    std::atomic<bool> m_WritingEnabled;
    bool m_PipeCreated;
    std::atomic<uint64_t> m_BytesWritten;
    std::atomic<uint64_t> m_BytesRead;
};

}  // namespace dravo_vbn
