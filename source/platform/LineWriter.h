// The process's one writer of the library's lines to standard output and standard error: a line is written
// by the thread that prints it wherever its stream takes it whole without waiting, so it is there when the
// print returns and in order with what that thread wrote before; a line the stream would make wait is
// kept, within a bound, with the lines after it (to keep their order), for the writer's own thread, which
// writes them whole, waiting as long as the stream makes it, outside every lock. Where no such thread can
// be had, the printing thread writes them itself, as a plain write would, waiting a bounded time.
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
    // For a process about to end: within waitMs, writes what the streams take of the lines kept (the count
    // of those given up among them) and gives the writer's thread the rest.
    void Drain(int waitMs);
    // While held (the library's load, which starts no thread), a line that has to wait is kept for the next
    // line or drain, which starts the writer's thread.
    void HoldThreadBack(bool held);

private:
    struct TStream {
        CStandardOutput output;
        CLineQueue queue;
        // A thread is writing the first line kept, outside the lock.
        bool bInFlight;
        // A line was cut: the next one starts on a line of its own.
        bool bCut;
        // With no thread to be had, the stream did not take a line within the wait, nor any since.
        bool bStalled;
        // The copy of the stream the writer's thread writes through, which a child of fork closes.
        int nCopy;
    };

    // Under the lock: writes what the stream takes whole at once; true while lines are kept for it.
    bool WriteKeptAtOnce(TStream& stream);
    // Under the lock, let go while it writes: the first line kept, with the lines behind it that one write
    // takes whole, waiting as long as the stream makes it, or at most about waitMs unless that is below 0.
    void WriteFirstKept(TStream& stream, int waitMs);
    // Under the lock, where no thread can be had: the lines kept, each waited for within one bound.
    void WriteKeptWithoutAThread(TStream& stream);
    // The first line kept was written in part (written bytes of it) or not at all.
    static void FailFirst(TStream& stream);
    bool IsAnyKept() const;
    // Under the lock: false when no thread can be had.
    bool StartThread();
    void Run();
    static void* RunThread(void* writer);
    // In a forked child left with no object of its own: the thread ends once no line is kept.
    static void EndThreadWhenIdle();

    // Held last (threads print while they hold process-wide locks), and with it the descriptor gate.
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    void ReleaseInChild() override;

    // Held for writes that take their stream at once, never for one its reader can make wait, so a fork
    // waits for no reader; a write to a local file and the look at its file system still run under it, and
    // wait as long as the disk or a network file system's server makes them.
    pthread_mutex_t m_Lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_Kept = PTHREAD_COND_INITIALIZER;
    bool m_bThreadRuns = false;
    bool m_bThreadHeldBack = false;
    bool m_bEndWhenIdle = false;
    TStream m_Streams[2];
};

}  // namespace dravo_vbn
