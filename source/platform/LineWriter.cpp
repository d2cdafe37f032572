#include "platform/LineWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/AbandonedThread.h"
#include "platform/BoundedWait.h"
#include "platform/DescriptorGate.h"
#include "platform/ExitingThread.h"
#include "platform/NeverDestroyed.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

// Enough for a few hundred lines of a stalled stream; past it lines are counted, not kept.
static const size_t kKeptBytes = 64 * 1024;
// What exit gives the streams to take the lines still kept.
static const int kExitDrainMs = 500;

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
    : m_Streams{{CStandardOutput(STDOUT_FILENO), CLineQueue(kKeptBytes), false, false},
                {CStandardOutput(STDERR_FILENO), CLineQueue(kKeptBytes), false, false}} {
    JoinForkHolds(FORK_HELD_LAST);
    atexit(&DrainAtExit);
    CAbandonedThread::AddSideThread(&EndThreadWhenIdle);
}

CLineWriter::~CLineWriter() {
    LeaveForkHolds();
}

bool CLineWriter::WriteNow(TStream& stream) {
    while (!stream.queue.IsEmpty() && !stream.bInFlight && !stream.bCut) {
        if (!CDescriptorGate::Get().TryLook()) {
            return true;
        }
        const ssize_t written =
            stream.output.WriteNow(stream.queue.Unwritten(), stream.queue.UnwrittenSize());
        const int error = errno;
        CDescriptorGate::Get().EndLook();
        if (written > 0) {
            stream.queue.Wrote(static_cast<size_t>(written));
        } else if (error == EAGAIN || error == EWOULDBLOCK) {
            return true;
        } else {
            stream.queue.GiveUpFirst();
        }
    }
    if (stream.queue.IsEmpty()) {
        // Nothing kept: the description of its own would only hold a pipe open for its reader.
        stream.output.Close();
        return false;
    }
    return true;
}

bool CLineWriter::IsAnyKept() const {
    for (const TStream& stream : m_Streams) {
        if (!stream.queue.IsEmpty()) {
            return true;
        }
    }
    return false;
}

void CLineWriter::StartThread() {
    if (!m_bThreadRuns) {
        pthread_t thread;
        m_bThreadRuns = StartNativeThread(&thread, &CLineWriter::RunThread, this);
        if (m_bThreadRuns) {
            DetachNativeThread(thread);
        }
    }
    pthread_cond_signal(&m_Kept);
}

void CLineWriter::Write(int stream, const std::string& line) {
    const int error = errno;
    pthread_mutex_lock(&m_Lock);
    TStream& target = m_Streams[stream == STDERR_FILENO ? 1 : 0];
    target.queue.Push(line);
    if (WriteNow(target) && !m_bThreadHeldBack) {
        StartThread();
    }
    pthread_mutex_unlock(&m_Lock);
    errno = error;
}

void CLineWriter::HoldThreadBack(bool held) {
    pthread_mutex_lock(&m_Lock);
    m_bThreadHeldBack = held;
    pthread_mutex_unlock(&m_Lock);
}

// The exiting thread writes nothing itself: it only waits, within its bound, for the writer's thread.
void CLineWriter::Drain(int waitMs) {
    const int error = errno;
    CBoundedWait wait(waitMs);
    pthread_mutex_lock(&m_Lock);
    if (IsAnyKept()) {
        StartThread();
    }
    TLockRef lock{m_Lock};
    wait.UntilUnlocked(lock, [&] { return !IsAnyKept() || !m_bThreadRuns; });
    pthread_mutex_unlock(&m_Lock);
    errno = error;
}

// The copy is made while no descriptor of the library can stand at the stream's number, and written to
// outside the gate: it stays the stream's file whatever the number comes to name meanwhile. Only where no
// descriptor is free for a copy is the stream itself written.
ssize_t CLineWriter::WriteWaiting(const TStream& stream, const std::string& text) {
    CDescriptorGate::Get().WaitToLook();
    bool borrowed = false;
    const int copy = stream.output.Copy(&borrowed);
    CDescriptorGate::Get().EndLook();
    if (copy < 0) {
        return -1;
    }
    const ssize_t written = WriteWholly(copy, text.data(), text.size());
    if (!borrowed) {
        const int error = errno;
        close(copy);
        errno = error;
    }
    return written;
}

void* CLineWriter::RunThread(void* writer) {
    UnblockSynchronousSignals();
    NameCurrentThread("print");
    static_cast<CLineWriter*>(writer)->Run();
    return nullptr;
}

// One line at a time, the first kept of the first stream that keeps one, in the order the lines came.
void CLineWriter::Run() {
    pthread_mutex_lock(&m_Lock);
    for (;;) {
        TStream* next = nullptr;
        for (TStream& stream : m_Streams) {
            if (next == nullptr && !stream.queue.IsEmpty()) {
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
            continue;
        }
        const size_t ending = next->bCut ? 1 : 0;
        std::string text(ending, '\n');
        text.append(next->queue.Unwritten(), next->queue.UnwrittenSize());
        next->bInFlight = true;
        pthread_mutex_unlock(&m_Lock);
        const ssize_t written = WriteWaiting(*next, text);
        pthread_mutex_lock(&m_Lock);
        next->bInFlight = false;
        const size_t ofLine =
            written > static_cast<ssize_t>(ending) ? static_cast<size_t>(written) - ending : 0;
        if (written >= static_cast<ssize_t>(ending)) {
            next->bCut = false;
        }
        if (ofLine > 0) {
            next->queue.Wrote(ofLine);
        }
        if (ofLine < text.size() - ending) {
            // The stream failed part-way: the rest is given up, and a line that went out in part is ended
            // before the next one.
            next->bCut = next->bCut || ofLine > 0;
            next->queue.GiveUpFirst();
        }
    }
}

void CLineWriter::EndThreadWhenIdle() {
    CLineWriter& writer = Get();
    pthread_mutex_lock(&writer.m_Lock);
    writer.m_bEndWhenIdle = writer.m_bThreadRuns;
    pthread_cond_signal(&writer.m_Kept);
    pthread_mutex_unlock(&writer.m_Lock);
}

void CLineWriter::HoldForFork() {
    pthread_mutex_lock(&m_Lock);
    CDescriptorGate::Get().HoldForFork();
}

void CLineWriter::ReleaseAfterFork() {
    CDescriptorGate::Get().ReleaseAfterFork();
    pthread_mutex_unlock(&m_Lock);
}

// The child has no writer thread and its parent's lines are the parent's to write: it starts empty and
// makes a thread of its own when one of its lines has to wait.
void CLineWriter::ReleaseInChild() {
    CDescriptorGate::Get().ReleaseInChild();
    m_bThreadRuns = false;
    m_bEndWhenIdle = false;
    pthread_cond_init(&m_Kept, nullptr);
    for (TStream& stream : m_Streams) {
        stream.queue.Clear();
        stream.output.Close();
        stream.bInFlight = false;
    }
    pthread_mutex_unlock(&m_Lock);
}

}  // namespace dravo_vbn
