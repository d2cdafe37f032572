// The process's one writer of the library's lines to standard output and standard error: a line goes out
// at once when its stream takes it, else it is kept, within a bound, for the writer's own thread to write
// when the stream drains. So no thread of the library ever waits for a stream nobody reads.
#pragma once

#include <poll.h>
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
    // Gives the streams at most waitMs to take the lines kept, for a process about to end.
    void Drain(int waitMs);

private:
    struct TStream {
        CStandardOutput output;
        CLineQueue queue;
    };

    // Under the lock: writes what the stream takes now; true while lines are kept for it.
    bool WriteKept(TStream& stream);
    // Under the lock: how many streams still keep lines, each with its descriptor to wait on for room.
    int WriteAllKept(pollfd* waitFor);
    void Run();
    static void* RunThread(void* writer);

    // Held last: threads print while they hold process-wide locks.
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    void ReleaseInChild() override;

    // Only ever held for writes that cannot wait, so a fork never waits long for it.
    pthread_mutex_t m_Lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_Kept = PTHREAD_COND_INITIALIZER;
    bool m_bThreadRuns = false;
    TStream m_Streams[2];
};

}  // namespace dravo_vbn
