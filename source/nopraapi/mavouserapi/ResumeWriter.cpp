#include "nopraapi/mavouserapi/ResumeWriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "datastruct/OpenFile.h"
#include "datastruct/ReplacementFile.h"
#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "platform/BoundedRead.h"
#include "platform/ThreadOps.h"

using namespace dravo_vbn;

namespace {

// How long an object that goes away waits for its saves.
const auto kDetachWait = std::chrono::seconds(1);
// Looked at again and again rather than waited for with a time limit, which ThreadSanitizer does not follow.
const auto kDetachLook = std::chrono::milliseconds(2);

CNeverDestroyed<CResumeWriter>* g_pWriter = nullptr;
pthread_once_t g_WriterOnce = PTHREAD_ONCE_INIT;

}  // namespace

CResumeWriter& CResumeWriter::Get() {
    pthread_once(&g_WriterOnce, [] {
        static CNeverDestroyed<CResumeWriter> writer;
        g_pWriter = &writer;
        pthread_atfork([] { g_pWriter->Get().ForkPrepare(); }, [] { g_pWriter->Get().ForkParent(); },
                       [] { g_pWriter->Get().ForkChild(); });
    });
    return g_pWriter->Get();
}

CResumeWriter::CResumeWriter() : m_bRunning(false), m_nTickets(0) {}

void CResumeWriter::Request(CResumeInfo* source, bool firstRecord) {
    int startError = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const uint64_t ticket = ++m_nTickets;
        m_Askers[source->m_nWriterID].asked = ticket;
        auto waiting = m_Waiting.find(source->m_FileName);
        if (waiting == m_Waiting.end()) {
            waiting = m_Waiting.emplace(source->m_FileName, TSave()).first;
            m_Order.push_back(source->m_FileName);
        }
        TSave& save = waiting->second;
        for (auto asker = save.askers.begin(); asker != save.askers.end(); ++asker) {
            if (asker->id == source->m_nWriterID) {
                save.askers.erase(asker);
                break;
            }
        }
        save.askers.push_back(TAsker{source->m_nWriterID, source});
        save.firstRecord = save.firstRecord && firstRecord;
        save.notice = source->m_pWriteFailures;
        save.ticket = ticket;
        if (!m_bRunning) {
            pthread_t thread;
            if (StartNativeThread(&thread, ThreadEntry, this)) {
                DetachNativeThread(thread);
                m_bRunning = true;
            } else {
                startError = errno;
            }
        }
        m_Changed.notify_all();
    }
    // The record waits for the next request, which tries to start the thread again.
    if (startError != 0) {
        source->m_pWriteFailures->Tell("resume file", source->m_FileName.c_str(), startError);
    }
}

bool CResumeWriter::DoneLocked(uint64_t id) const {
    const auto state = m_Askers.find(id);
    return !m_bRunning || state == m_Askers.end() || state->second.written >= state->second.asked;
}

bool CResumeWriter::Wait(const CResumeInfo* source) {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Changed.wait(guard, [&] { return DoneLocked(source->m_nWriterID); });
    const auto state = m_Askers.find(source->m_nWriterID);
    return m_bRunning && (state == m_Askers.end() || state->second.lastWritten);
}

void CResumeWriter::Detach(CResumeInfo* source) {
    const auto giveUp = std::chrono::steady_clock::now() + kDetachWait;
    std::unique_lock<std::mutex> guard(m_Lock);
    while (!DoneLocked(source->m_nWriterID) && std::chrono::steady_clock::now() < giveUp) {
        guard.unlock();
        std::this_thread::sleep_for(kDetachLook);
        guard.lock();
    }
    for (auto& waiting : m_Waiting) {
        TSave& save = waiting.second;
        if (save.askers.back().id == source->m_nWriterID) {
            save.line = source->RecordLine();
        }
    }
    m_Askers.erase(source->m_nWriterID);
}

void* CResumeWriter::ThreadEntry(void* writer) {
    UnblockSynchronousSignals();
    NameCurrentThread("resume");
    static_cast<CResumeWriter*>(writer)->Run();
    return nullptr;
}

void CResumeWriter::Run() {
    std::unique_lock<std::mutex> guard(m_Lock);
    for (;;) {
        m_Changed.wait(guard, [&] { return !m_Order.empty(); });
        const std::string file = m_Order.front();
        m_Order.pop_front();
        auto waiting = m_Waiting.find(file);
        TSave save = std::move(waiting->second);
        m_Waiting.erase(waiting);
        if (m_Askers.count(save.askers.back().id) != 0) {
            save.line = save.askers.back().source->RecordLine();
        }
        guard.unlock();
        int error = ReplaceFile(file.c_str(), save.line,
                                save.firstRecord ? EPlacement::OnlyWhereMissing : EPlacement::Replace);
        std::string found;
        if (error == EEXIST && save.firstRecord) {
            error = ReadSmallFile(LocalPath(file.c_str()).c_str(), CResumeInfo::MAX_FILE_BYTES, &found);
            error = error == kNotRegularFile ? EEXIST : error;
        }
        if (error != 0) {
            save.notice->Tell("resume file", file.c_str(), error);
        } else {
            save.notice->Ended();
        }
        guard.lock();
        Finish(save, error, found);
    }
}

void CResumeWriter::Finish(const TSave& save, int error, const std::string& found) {
    for (const TAsker& asker : save.askers) {
        const auto state = m_Askers.find(asker.id);
        if (state == m_Askers.end()) {
            continue;
        }
        state->second.written = std::max(state->second.written, save.ticket);
        state->second.lastWritten = error == 0;
        if (!found.empty()) {
            asker.source->FoundOnDisk(found);
        }
    }
    m_Changed.notify_all();
}

void CResumeWriter::ForkPrepare() {
    m_Lock.lock();
}

void CResumeWriter::ForkParent() {
    m_Lock.unlock();
}

void CResumeWriter::ForkChild() {
    m_bRunning = false;
    m_Order.clear();
    m_Waiting.clear();
    m_Askers.clear();
    // A waiter of the parent's may have been counted in the condition: the child starts with one of its own.
    new (&m_Changed) std::condition_variable();
    m_Lock.unlock();
}
