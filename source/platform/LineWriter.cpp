#include "platform/LineWriter.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/NeverDestroyed.h"
#include "platform/ThreadOps.h"

namespace dravo_vbn {

// Enough for a few hundred lines of a stalled stream; past it lines are counted, not kept.
static const size_t kKeptBytes = 64 * 1024;
// The writer looks at its streams again this often while they are full, so that a stream the application
// redirected meanwhile is followed.
static const int kLookAgainMs = 1000;
// What exit gives the streams to take the lines still kept.
static const int kExitDrainMs = 500;

CLineWriter& CLineWriter::Get() {
    static CNeverDestroyed<CLineWriter> writer;
    return writer.Get();
}

static void DrainAtExit() {
    CLineWriter::Get().Drain(kExitDrainMs);
}

CLineWriter::CLineWriter()
    : m_Streams{{CStandardOutput(STDOUT_FILENO), CLineQueue(kKeptBytes)},
                {CStandardOutput(STDERR_FILENO), CLineQueue(kKeptBytes)}} {
    JoinForkHolds(FORK_HELD_LAST);
    atexit(&DrainAtExit);
}

CLineWriter::~CLineWriter() {
    LeaveForkHolds();
}

bool CLineWriter::WriteKept(TStream& stream) {
    while (!stream.queue.IsEmpty()) {
        const ssize_t written = stream.output.Write(stream.queue.Unwritten(), stream.queue.UnwrittenSize());
        if (written > 0) {
            stream.queue.Wrote(static_cast<size_t>(written));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else {
            stream.queue.GiveUpFirst();
        }
    }
    // Nothing kept: the descriptor of its own would only hold a pipe open for its reader.
    stream.output.Close();
    return false;
}

int CLineWriter::WriteAllKept(pollfd* waitFor) {
    int kept = 0;
    for (TStream& stream : m_Streams) {
        if (WriteKept(stream)) {
            waitFor[kept++] = {stream.output.Descriptor(), POLLOUT, 0};
        }
    }
    return kept;
}

void CLineWriter::Write(int stream, const std::string& line) {
    const int error = errno;
    pthread_mutex_lock(&m_Lock);
    TStream& target = m_Streams[stream == STDERR_FILENO ? 1 : 0];
    target.queue.Push(line);
    if (WriteKept(target)) {
        if (!m_bThreadRuns) {
            pthread_t thread;
            m_bThreadRuns = StartNativeThread(&thread, &CLineWriter::RunThread, this);
            if (m_bThreadRuns) {
                DetachNativeThread(thread);
            }
        }
        pthread_cond_signal(&m_Kept);
    }
    pthread_mutex_unlock(&m_Lock);
    errno = error;
}

void CLineWriter::Drain(int waitMs) {
    const int error = errno;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    pthread_mutex_lock(&m_Lock);
    pollfd waitFor[2];
    for (int kept; (kept = WriteAllKept(waitFor)) > 0;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pthread_mutex_unlock(&m_Lock);
        poll(waitFor, static_cast<nfds_t>(kept), static_cast<int>(left.count()));
        pthread_mutex_lock(&m_Lock);
    }
    pthread_mutex_unlock(&m_Lock);
    errno = error;
}

void* CLineWriter::RunThread(void* writer) {
    UnblockSynchronousSignals();
    NameCurrentThread("print");
    static_cast<CLineWriter*>(writer)->Run();
    return nullptr;
}

void CLineWriter::Run() {
    pthread_mutex_lock(&m_Lock);
    for (;;) {
        pollfd waitFor[2];
        const int kept = WriteAllKept(waitFor);
        if (kept == 0) {
            pthread_cond_wait(&m_Kept, &m_Lock);
            continue;
        }
        pthread_mutex_unlock(&m_Lock);
        poll(waitFor, static_cast<nfds_t>(kept), kLookAgainMs);
        pthread_mutex_lock(&m_Lock);
    }
}

void CLineWriter::HoldForFork() {
    pthread_mutex_lock(&m_Lock);
}

void CLineWriter::ReleaseAfterFork() {
    pthread_mutex_unlock(&m_Lock);
}

// The child has no writer thread and its parent's lines are the parent's to write: it starts empty and
// makes a thread of its own when one of its lines has to wait.
void CLineWriter::ReleaseInChild() {
    m_bThreadRuns = false;
    pthread_cond_init(&m_Kept, nullptr);
    for (TStream& stream : m_Streams) {
        stream.queue.Clear();
        stream.output.Close();
    }
    pthread_mutex_unlock(&m_Lock);
}

}  // namespace dravo_vbn
