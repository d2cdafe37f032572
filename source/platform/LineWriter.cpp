#include "platform/LineWriter.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/AbandonedThread.h"
#include "platform/BoundedWait.h"
#include "platform/DescriptorGate.h"
#include "platform/ExitingThread.h"
#include "platform/NeverDestroyed.h"
#include "platform/SideThreadEnd.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

// Enough for a few hundred lines of a stalled stream; past it lines are counted, not kept.
static const size_t kKeptBytes = 64 * 1024;
// What exit gives the streams to take the lines still kept.
static const int kExitDrainMs = 500;
// Where no thread can be had, what a printing thread waits for a stream to take the lines kept before it
// gives them up.
static const int kWithoutThreadWaitMs = 1000;

CLineWriter& CLineWriter::Get() {
    static CNeverDestroyed<CLineWriter> writer;
    return writer.Get();
}

// Made at load in every program that prints, before a thread could meet it half made.
static CLineWriter& g_MadeAtLoad = CLineWriter::Get();

// The writer's lock for a wait that lets it go while it sleeps.
struct TLockRef {
    pthread_mutex_t& mutex;
    void lock() { pthread_mutex_lock(&mutex); }
    void unlock() { pthread_mutex_unlock(&mutex); }
};

static void DrainAtExit() {
    CExitingThread::Claim();
    CLineWriter::Get().Drain(kExitDrainMs);
}

CLineWriter::CLineWriter()
    : m_Streams{{CStandardOutput(STDOUT_FILENO), CLineQueue(kKeptBytes), false, false, false, -1},
                {CStandardOutput(STDERR_FILENO), CLineQueue(kKeptBytes), false, false, false, -1}} {
    JoinForkHolds(FORK_HELD_LAST);
    atexit(&DrainAtExit);
    CAbandonedThread::AddSideThread(&EndThreadWhenIdle);
}

CLineWriter::~CLineWriter() {
    LeaveForkHolds();
}

void CLineWriter::FailFirst(TStream& stream) {
    // A line that went out in part is ended before the next one.
    stream.bCut = stream.bCut || stream.queue.IsFirstStarted();
    stream.queue.GiveUpFirst();
}

bool CLineWriter::WriteKeptAtOnce(TStream& stream) {
    while (!stream.queue.IsEmpty() && !stream.bInFlight) {
        if (!CDescriptorGate::Get().TryLook()) {
            return true;
        }
        const bool ending = stream.bCut;
        size_t together = 0;
        ssize_t written;
        if (ending) {
            written = stream.output.WriteWithoutWaiting("\n", 1);
        } else if (stream.queue.IsSeveralKept() && (together = stream.output.TakesTogether()) > 0) {
            // Lines kept go out together, as many as one write takes whole, so that they drain faster than a
            // burst keeps more and a stream holds more of them.
            const std::string lines = stream.queue.UnwrittenLines(together);
            written = stream.output.WriteWithoutWaiting(lines.data(), lines.size());
        } else {
            written =
                stream.output.WriteWithoutWaiting(stream.queue.Unwritten(), stream.queue.UnwrittenLineSize());
        }
        const int error = errno;
        CDescriptorGate::Get().EndLook();
        stream.bStalled = stream.bStalled && written <= 0;
        if (written > 0 && ending) {
            stream.bCut = false;
        } else if (written > 0) {
            stream.queue.Wrote(static_cast<size_t>(written));
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            return true;
        } else {
            FailFirst(stream);
        }
    }
    if (stream.queue.IsEmpty()) {
        // Nothing kept: the description of its own would only hold a pipe open for its reader.
        stream.output.Close();
        return false;
    }
    return true;
}

// The copy is made while no descriptor of the library can stand at the stream's number, and written to
// outside every lock: it stays the stream's file whatever the number comes to name meanwhile. Only where
// no descriptor is free for a copy is the stream itself written.
void CLineWriter::WriteFirstKept(TStream& stream, int waitMs) {
    stream.bInFlight = true;
    while (!CDescriptorGate::Get().TryLook()) {
        pthread_mutex_unlock(&m_Lock);
        CDescriptorGate::Get().WaitToLook();
        CDescriptorGate::Get().EndLook();
        pthread_mutex_lock(&m_Lock);
    }
    bool borrowed = false;
    const int copy = stream.output.Copy(&borrowed);
    const size_t together = stream.queue.IsSeveralKept() ? stream.output.TakesTogether() : 0;
    CDescriptorGate::Get().EndLook();
    stream.nCopy = borrowed ? -1 : copy;
    const size_t ending = stream.bCut ? 1 : 0;
    std::string text(ending, '\n');
    text += together > 0 ? stream.queue.UnwrittenLines(together)
                         : std::string(stream.queue.Unwritten(), stream.queue.UnwrittenLineSize());
    pthread_mutex_unlock(&m_Lock);
    const ssize_t written = copy < 0 ? -1 : WriteWholly(copy, text.data(), text.size(), waitMs);
    const int error = errno;
    pthread_mutex_lock(&m_Lock);
    if (stream.nCopy >= 0) {
        close(stream.nCopy);
        stream.nCopy = -1;
    }
    stream.bInFlight = false;
    if (written >= static_cast<ssize_t>(ending)) {
        stream.bCut = false;
    }
    const size_t ofLine = written > static_cast<ssize_t>(ending) ? static_cast<size_t>(written) - ending : 0;
    if (ofLine > 0) {
        stream.queue.Wrote(ofLine);
    }
    if (ofLine < text.size() - ending) {
        // The stream failed part-way, or did not take the line within the wait: the rest is given up.
        FailFirst(stream);
    }
    stream.bStalled = written <= 0 && error == EAGAIN;
    if (!stream.queue.IsEmpty()) {
        pthread_cond_signal(&m_Kept);
    }
}

// No thread to be had: the lines are written by the thread that prints, as a plain write would, but a stream
// that makes them wait gets a bound, after which they are given up and counted, the count told with the next
// line the stream takes; and one that has taken nothing since gets no wait again, only a write where it has
// room now (a stream written only through a write that may wait, such as another user's terminal, is
// otherwise never seen to take lines again). So a reader that never comes holds up no printing thread (the
// API's own, which Release and exit wait for) for good.
void CLineWriter::WriteKeptWithoutAThread(TStream& stream) {
    const CBoundedWait wait(kWithoutThreadWaitMs);
    while (!stream.queue.IsEmpty() && !stream.bInFlight) {
        WriteFirstKept(stream, stream.bStalled ? 0 : wait.LeftMs());
    }
}

bool CLineWriter::IsAnyKept() const {
    for (const TStream& stream : m_Streams) {
        if (!stream.queue.IsEmpty()) {
            return true;
        }
    }
    return false;
}

bool CLineWriter::StartThread() {
    if (!m_bThreadRuns) {
        pthread_t thread;
        m_bThreadRuns = StartNativeThread(&thread, &CLineWriter::RunThread, this);
        if (m_bThreadRuns) {
            DetachNativeThread(thread);
        }
    }
    pthread_cond_signal(&m_Kept);
    return m_bThreadRuns;
}

void CLineWriter::Write(int stream, const std::string& line) {
    // The lock and the streams' state may be held for good by a thread the child does not have: the line
    // is given up rather than waited for.
    if (IsForkedUnheld()) {
        return;
    }
    const int error = errno;
    pthread_mutex_lock(&m_Lock);
    TStream& target = m_Streams[stream == STDERR_FILENO ? 1 : 0];
    target.queue.Push(line);
    if (WriteKeptAtOnce(target) && !m_bThreadHeldBack && !StartThread()) {
        WriteKeptWithoutAThread(target);
    }
    pthread_mutex_unlock(&m_Lock);
    errno = error;
}

void CLineWriter::HoldThreadBack(bool held) {
    pthread_mutex_lock(&m_Lock);
    m_bThreadHeldBack = held;
    pthread_mutex_unlock(&m_Lock);
}

// The ending thread writes what the streams take at once itself, so a thread of the writer that is not
// scheduled in time, or none at all, loses no line a stream would take; the writer's thread meanwhile
// writes to a stream that makes it wait.
void CLineWriter::Drain(int waitMs) {
    if (IsForkedUnheld()) {
        return;
    }
    const int error = errno;
    CBoundedWait wait(waitMs);
    pthread_mutex_lock(&m_Lock);
    for (TStream& stream : m_Streams) {
        stream.queue.TellGivenUp();
    }
    if (IsAnyKept()) {
        StartThread();
    }
    TLockRef lock{m_Lock};
    wait.UntilUnlocked(lock, [&] {
        bool kept = false;
        for (TStream& stream : m_Streams) {
            kept = WriteKeptAtOnce(stream) || kept;
        }
        return !kept;
    });
    pthread_mutex_unlock(&m_Lock);
    errno = error;
}

void* CLineWriter::RunThread(void* writer) {
    UnblockSynchronousSignals();
    NameCurrentThread("print");
    static_cast<CLineWriter*>(writer)->Run();
    return nullptr;
}

// Each stream's lines in the order they came, standard output's first, so that a standard output that makes
// the thread wait holds back the standard error lines kept too. What the stream takes at once goes out at
// once, as a printing thread would write it, so that a stream whose reader keeps up drains as fast as lines
// come; only the line it would make wait is written outside the lock, one at a time.
void CLineWriter::Run() {
    pthread_mutex_lock(&m_Lock);
    for (;;) {
        TStream* next = nullptr;
        for (TStream& stream : m_Streams) {
            if (next == nullptr && !stream.queue.IsEmpty() && !stream.bInFlight) {
                next = &stream;
            }
        }
        if (next == nullptr) {
            if (m_bEndWhenIdle) {
                m_bEndWhenIdle = false;
                m_bThreadRuns = false;
                pthread_mutex_unlock(&m_Lock);
                return;
            }
            pthread_cond_wait(&m_Kept, &m_Lock);
        } else if (WriteKeptAtOnce(*next)) {
            WriteFirstKept(*next, -1);
        }
    }
}

void CLineWriter::EndThreadWhenIdle() {
    CLineWriter& writer = Get();
    TLockRef lock{writer.m_Lock};
    AskSideThreadToEndWhenIdle(lock, writer.m_bThreadRuns, &writer.m_bEndWhenIdle,
                               [&] { pthread_cond_signal(&writer.m_Kept); });
}

void CLineWriter::HoldForFork() {
    pthread_mutex_lock(&m_Lock);
    CDescriptorGate::Get().HoldForFork();
}

void CLineWriter::ReleaseAfterFork() {
    CDescriptorGate::Get().ReleaseAfterFork();
    pthread_mutex_unlock(&m_Lock);
}

// The child has no writer thread and its parent's lines are the parent's to write: it starts empty, holds
// no copy of a stream the parent's thread was writing to (a worker that points its own streams elsewhere
// would keep the parent's reader from its end), and makes a thread of its own when one of its lines has to
// wait.
void CLineWriter::ReleaseInChild() {
    CDescriptorGate::Get().ReleaseInChild();
    m_bThreadRuns = false;
    m_bEndWhenIdle = false;
    pthread_cond_init(&m_Kept, nullptr);
    for (TStream& stream : m_Streams) {
        if (stream.nCopy >= 0) {
            close(stream.nCopy);
            stream.nCopy = -1;
        }
        stream.queue.Clear();
        stream.output.Close();
        stream.bInFlight = false;
        stream.bStalled = false;
    }
    pthread_mutex_unlock(&m_Lock);
}

}  // namespace dravo_vbn
