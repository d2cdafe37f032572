#include "nopraapi/mavouserapi/ResumeWriter.h"

#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <new>

#include "datastruct/OpenFile.h"
#include "datastruct/ReplacementFile.h"
#include "event/ExitStop.h"
#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "platform/AbandonedThread.h"
#include "platform/BoundedRead.h"
#include "platform/BoundedWait.h"
#include "platform/SideThreadEnd.h"
#include "platform/StopWaits.h"
#include "platform/ThreadOps.h"

using namespace dravo_vbn;

namespace {

// How long an object that goes away, and the process that ends, wait for saves: far more than a save on a
// normal disk takes, and short enough that neither seems to hang.
const int kSaveWaitMs = 1000;
// A failed save is tried again after the first interval, each time after twice the last, at most the
// longest: a disk that recovers has the record within a few seconds, and one that stays broken costs a try
// now and then.
const std::chrono::steady_clock::duration kFirstRetry = std::chrono::milliseconds(250);
const std::chrono::steady_clock::duration kLongestRetry = std::chrono::seconds(2);

CNeverDestroyed<CResumeWriter>* g_pWriter = nullptr;
pthread_once_t g_WriterOnce = PTHREAD_ONCE_INIT;
// An exit or a stop made from inside a save's report must not wait for the thread that makes it.
thread_local bool t_bOnWriterThread = false;

}  // namespace

CResumeWriter& CResumeWriter::Get() {
    pthread_once(&g_WriterOnce, [] {
        static CNeverDestroyed<CResumeWriter> writer;
        g_pWriter = &writer;
        atexit([] {
            CExitStop::StopAllForExit();
            WaitForEnd();
        });
        AddStopWait(WaitForEnd);
        CAbandonedThread::AddSideThread(EndThreadWhenIdle);
    });
    return g_pWriter->Get();
}

CResumeWriter::CResumeWriter() : m_bRunning(false), m_nTickets(0), m_bEnded(false), m_bEndWhenIdle(false) {
    JoinForkHolds(FORK_HELD_LAST);
}

void CResumeWriter::Request(CResumeInfo* source, ERecord record) {
    int startError = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const uint64_t ticket = ++m_nTickets;
        m_Askers[source->m_nWriterID].asked = ticket;
        auto waiting = m_Waiting.find(source->m_FileName);
        if (waiting == m_Waiting.end()) {
            // A save waiting for its retry takes its turn now, its askers and its interval kept.
            TSave save;
            const auto retry = m_Retries.find(source->m_FileName);
            if (retry != m_Retries.end()) {
                save = std::move(retry->second);
                m_Retries.erase(retry);
            }
            waiting = m_Waiting.emplace(source->m_FileName, std::move(save)).first;
            m_Order.push_back(source->m_FileName);
        }
        TSave& save = waiting->second;
        for (auto asker = save.askers.begin(); asker != save.askers.end(); ++asker) {
            if (asker->id == source->m_nWriterID) {
                save.askers.erase(asker);
                break;
            }
        }
        save.askers.push_back(TAsker{source->m_nWriterID, source, record});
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
    return !m_bRunning || m_bEnded || state == m_Askers.end() || state->second.written >= state->second.asked;
}

// A save that failed and waits for its retry was tried: the end does not wait for it again.
bool CResumeWriter::AllDoneLocked() const {
    return !m_bRunning || m_bEnded || (m_Order.empty() && m_Writing.empty());
}

const CResumeWriter::TAsker& CResumeWriter::LineAsker(const TSave& save) {
    const auto asked = std::find_if(save.askers.rbegin(), save.askers.rend(),
                                    [](const TAsker& asker) { return asker.record == ERecord::Asked; });
    return asked != save.askers.rend() ? *asked : save.askers.back();
}

bool CResumeWriter::OnlyWhereMissing(const TSave& save) {
    return std::all_of(save.askers.begin(), save.askers.end(),
                       [](const TAsker& asker) { return asker.record == ERecord::ForMissingFile; });
}

bool CResumeWriter::Wait(const CResumeInfo* source) {
    std::unique_lock<std::mutex> guard(m_Lock);
    m_Changed.wait(guard, [&] { return DoneLocked(source->m_nWriterID); });
    const auto state = m_Askers.find(source->m_nWriterID);
    return m_bRunning && (state == m_Askers.end() ||
                          (state->second.written >= state->second.asked && state->second.lastWritten));
}

void CResumeWriter::Detach(CResumeInfo* source) {
    std::unique_lock<std::mutex> guard(m_Lock);
    CBoundedWait(kSaveWaitMs).UntilUnlocked(guard, [&] { return DoneLocked(source->m_nWriterID); });
    for (auto* saves : {&m_Waiting, &m_Retries}) {
        for (auto& waiting : *saves) {
            TSave& save = waiting.second;
            if (LineAsker(save).id == source->m_nWriterID) {
                save.line = source->RecordLine();
            }
        }
    }
    m_Askers.erase(source->m_nWriterID);
}

void CResumeWriter::WaitForEnd() {
    CResumeWriter& writer = Get();
    std::vector<std::string> notDone;
    std::string beingWritten;
    {
        std::unique_lock<std::mutex> guard(writer.m_Lock);
        if (!t_bOnWriterThread && !writer.m_bEnded) {
            for (auto& retry : writer.m_Retries) {
                writer.m_Waiting.emplace(retry.first, std::move(retry.second));
                writer.m_Order.push_back(retry.first);
            }
            writer.m_Retries.clear();
            writer.m_Changed.notify_all();
            CBoundedWait(kSaveWaitMs).UntilUnlocked(guard, [&] { return writer.AllDoneLocked(); });
        }
        if (writer.m_bEnded) {
            return;
        }
        writer.m_bEnded = true;
        writer.m_Changed.notify_all();
        notDone.assign(writer.m_Order.begin(), writer.m_Order.end());
        for (const auto& retry : writer.m_Retries) {
            notDone.push_back(retry.first);
        }
        if (!writer.m_Writing.empty() &&
            std::find(notDone.begin(), notDone.end(), writer.m_Writing) == notDone.end()) {
            // The writer's own thread is here only from the report of a save that failed.
            if (t_bOnWriterThread) {
                notDone.push_back(writer.m_Writing);
            } else {
                beingWritten = writer.m_Writing;
            }
        }
    }
    for (const std::string& file : notDone) {
        TellFileFailure("write", "resume file", file.c_str(), "the process ended before its save was done");
    }
    if (!beingWritten.empty()) {
        TellFileFailure("wait for", "resume file", beingWritten.c_str(),
                        "the process ended during its save, which leaves the file with either its new line "
                        "or the previous one");
    }
}

void* CResumeWriter::ThreadEntry(void* writer) {
    UnblockSynchronousSignals();
    NameCurrentThread("resume");
    t_bOnWriterThread = true;
    static_cast<CResumeWriter*>(writer)->Run();
    return nullptr;
}

bool CResumeWriter::TakeNext(std::string* file, TSave* save) {
    if (m_bEnded) {
        return false;
    }
    if (!m_Order.empty()) {
        *file = m_Order.front();
        m_Order.pop_front();
        const auto waiting = m_Waiting.find(*file);
        *save = std::move(waiting->second);
        m_Waiting.erase(waiting);
        return true;
    }
    const auto now = TClock::now();
    for (auto retry = m_Retries.begin(); retry != m_Retries.end(); ++retry) {
        if (retry->second.retryAt <= now) {
            *file = retry->first;
            *save = std::move(retry->second);
            m_Retries.erase(retry);
            return true;
        }
    }
    return false;
}

void CResumeWriter::Run() {
    std::unique_lock<std::mutex> guard(m_Lock);
    for (;;) {
        std::string file;
        TSave save;
        if (!TakeNext(&file, &save)) {
            // A child's retries are left to its end, which tells them: they must not keep it alive.
            if (m_bEndWhenIdle) {
                m_bEndWhenIdle = false;
                m_bRunning = false;
                return;
            }
            if (m_Retries.empty() || m_bEnded) {
                m_Changed.wait(guard);
            } else {
                // A copy: a request meanwhile may take the save away.
                const TClock::time_point due =
                    std::min_element(m_Retries.begin(), m_Retries.end(), [](const auto& a, const auto& b) {
                        return a.second.retryAt < b.second.retryAt;
                    })->second.retryAt;
                m_Changed.wait_until(guard, due);
            }
            continue;
        }
        m_Writing = file;
        const TAsker& lineAsker = LineAsker(save);
        if (m_Askers.count(lineAsker.id) != 0) {
            save.line = lineAsker.source->RecordLine();
        }
        const bool firstRecord = OnlyWhereMissing(save);
        guard.unlock();
        int error = ReplaceFile(file.c_str(), save.line,
                                firstRecord ? EPlacement::OnlyWhereMissing : EPlacement::Replace);
        std::string found;
        if (error == EEXIST && firstRecord) {
            error = ReadSmallFile(LocalPath(file.c_str()).c_str(), CResumeInfo::MAX_FILE_BYTES, &found);
            error = error == kNotRegularFile ? EEXIST : error;
        }
        if (error != 0) {
            save.notice->Tell("resume file", file.c_str(), error);
        } else {
            save.notice->Ended();
        }
        guard.lock();
        m_Writing.clear();
        Finish(save, error, found);
        if (error != 0) {
            KeepForRetry(file, std::move(save));
        }
    }
}

void CResumeWriter::EndThreadWhenIdle() {
    CResumeWriter& writer = Get();
    AskSideThreadToEndWhenIdle(writer.m_Lock, writer.m_bRunning, &writer.m_bEndWhenIdle,
                               [&] { writer.m_Changed.notify_all(); });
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

void CResumeWriter::KeepForRetry(const std::string& file, TSave save) {
    if (m_Waiting.count(file) != 0) {
        return;
    }
    save.retryAfter = save.retryAfter == TClock::duration::zero()
                          ? kFirstRetry
                          : std::min(save.retryAfter * 2, kLongestRetry);
    save.retryAt = TClock::now() + save.retryAfter;
    m_Retries[file] = std::move(save);
}

void CResumeWriter::HoldForFork() {
    m_Lock.lock();
}

void CResumeWriter::ReleaseAfterFork() {
    m_Lock.unlock();
}

void CResumeWriter::ReleaseInChild() {
    m_bRunning = false;
    m_bEnded = false;
    m_bEndWhenIdle = false;
    m_Order.clear();
    m_Waiting.clear();
    m_Retries.clear();
    m_Writing.clear();
    m_Askers.clear();
    // A waiter of the parent's may have been counted in the condition: the child starts with one of its own.
    new (&m_Changed) std::condition_variable();
    m_Lock.unlock();
}
