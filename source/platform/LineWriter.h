// The process's one writer of the library's lines to standard output and standard error: a line goes out
// at once where its stream takes it whole without waiting, else it is kept, within a bound, for the
// writer's own thread, which writes it whole, waiting as long as the stream makes it, outside every lock.
// So no thread of the library, no application thread, no exit and no fork ever waits for a stream nobody
// reads or a disk that stalls.
#pragma once

#include <pthread.h>

#include <string>

#include "platform/ForkHeld.h"
#include "platform/LineQueue.h"
#include "platform/StandardOutput.h"

namespace dravo_vbn {

class CLineWriter final : public CForkHeld {
public:
    // Made at load, before the library's threads run (a fork meeting it half made would leave the child
    // waiting for it), and never destroyed: threads still print while the process exits.
    static CLineWriter& Get();

    CLineWriter();
    ~CLineWriter() override;

    // A whole line for standard output (1) or standard error (2).
    void Write(int stream, const std::string& line);
    // Gives the writer's thread at most waitMs to write the lines kept, for a process about to end.
    void Drain(int waitMs);
    // While held (the library's load, which starts no thread), a line that has to wait is kept for the next
    // line or drain, which starts the writer's thread.
    void HoldThreadBack(bool held);

private:
    struct TStream {
        CStandardOutput output;
        CLineQueue queue;
        // The writer's thread is writing the first line kept.
        bool bInFlight;
        // A line was cut: the next one starts on a line of its own.
        bool bCut;
    };

    // Under the lock: writes what the stream takes whole at once; true while lines are kept for it.
    bool WriteNow(TStream& stream);
    bool IsAnyKept() const;
    // Under the lock.
    void StartThread();
    // Outside the lock, on the writer's thread: the bytes of text written to the stream.
    static ssize_t WriteWaiting(const TStream& stream, const std::string& text);
    void Run();
    static void* RunThread(void* writer);
    // In a forked child left with no object of its own: the thread ends once no line is kept.
    static void EndThreadWhenIdle();

    // Held last (threads print while they hold process-wide locks), and with it the descriptor gate.
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    void ReleaseInChild() override;

    // Never held for a write that can wait, so a fork never waits long for it.
    pthread_mutex_t m_Lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_Kept = PTHREAD_COND_INITIALIZER;
    bool m_bThreadRuns = false;
    bool m_bThreadHeldBack = false;
    bool m_bEndWhenIdle = false;
    TStream m_Streams[2];
};

}  // namespace dravo_vbn
