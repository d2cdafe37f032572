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

// How long an object that goes away waits for its saves: far more than a save on a normal disk takes, and
// short enough that Release never seems to hang.
const int kSaveWaitMs = 1000;
// How long the process that ends waits for every save: one whole save (the file's sync and the folder's) on
// a slow disk whose syncs take near a second each, so that the folder's sync costs no day at exit that a
// save of one sync kept with a second's wait.
const int kEndWaitMs = 2000;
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
    std::shared_ptr<CWriteFailureNotice> notice;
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
        if (record == ERecord::ForMissingFile) {
            m_NoFileYet.insert(source->m_FileName);
        }
        std::shared_ptr<CWriteFailureNotice>& fileNotice = m_Notices[source->m_FileName];
        if (fileNotice == nullptr) {
            fileNotice = std::make_shared<CWriteFailureNotice>();
        }
        save.notice = fileNotice;
        save.ticket = ticket;
        if (!m_bRunning) {
            pthread_t thread;
            if (StartNativeThread(&thread, ThreadEntry, this)) {
                DetachNativeThread(thread);
                m_bRunning = true;
            } else {
                startError = errno;
                notice = save.notice;
            }
        }
        m_Changed.notify_all();
    }
    // The record waits for the next request, which tries to start the thread again.
    if (startError != 0) {
        notice->Tell("resume file", source->m_FileName.c_str(), startError);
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

bool CResumeWriter::AnyAsked(const TSave& save) {
    return std::any_of(save.askers.begin(), save.askers.end(),
                       [](const TAsker& asker) { return asker.record == ERecord::Asked; });
}

void CResumeWriter::Absorb(TSave* into, TSave from) {
    const uint64_t lineAsker = LineAsker(*into).id;
    std::vector<TAsker> earlier;
    for (const TAsker& asker : from.askers) {
        if (std::none_of(into->askers.begin(), into->askers.end(),
                         [&](const TAsker& other) { return other.id == asker.id; })) {
            earlier.push_back(asker);
        }
    }
    into->askers.insert(into->askers.begin(), earlier.begin(), earlier.end());
    if (LineAsker(*into).id != lineAsker) {
        into->line = std::move(from.line);
    }
    if (!from.inPlaceLine.empty()) {
        into->inPlaceLine = std::move(from.inPlaceLine);
    }
}

std::string CResumeWriter::CurrentLine(const TSave& save) const {
    const TAsker& lineAsker = LineAsker(save);
    return m_Askers.count(lineAsker.id) != 0 ? lineAsker.source->RecordLine() : save.line;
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
    std::vector<std::string> notSynced;
    std::vector<std::string> noFile;
    std::string beingWritten;
    bool beingWrittenHasNoFile = false;
    {
        std::unique_lock<std::mutex> guard(writer.m_Lock);
        if (!t_bOnWriterThread && !writer.m_bEnded) {
            for (auto& retry : writer.m_Retries) {
                writer.m_Waiting.emplace(retry.first, std::move(retry.second));
                writer.m_Order.push_back(retry.first);
            }
            writer.m_Retries.clear();
            writer.m_Changed.notify_all();
            CBoundedWait(kEndWaitMs).UntilUnlocked(guard, [&] { return writer.AllDoneLocked(); });
        }
        if (writer.m_bEnded) {
            return;
        }
        writer.m_bEnded = true;
        writer.m_Changed.notify_all();
        auto sortOut = [&](const std::string& file, const TSave& save) {
            const bool inPlace = !save.inPlaceLine.empty() && save.inPlaceLine == writer.CurrentLine(save);
            (inPlace ? notSynced : writer.m_NoFileYet.count(file) != 0 ? noFile : notDone).push_back(file);
        };
        for (const std::string& file : writer.m_Order) {
            sortOut(file, writer.m_Waiting.find(file)->second);
        }
        for (const auto& retry : writer.m_Retries) {
            sortOut(retry.first, retry.second);
        }
        if (!writer.m_Writing.empty() &&
            std::find(notDone.begin(), notDone.end(), writer.m_Writing) == notDone.end() &&
            std::find(notSynced.begin(), notSynced.end(), writer.m_Writing) == notSynced.end() &&
            std::find(noFile.begin(), noFile.end(), writer.m_Writing) == noFile.end()) {
            // The writer's own thread is here only from the report of a save that failed.
            if (t_bOnWriterThread) {
                (writer.m_NoFileYet.count(writer.m_Writing) != 0 ? noFile : notDone)
                    .push_back(writer.m_Writing);
            } else {
                beingWritten = writer.m_Writing;
                beingWrittenHasNoFile = writer.m_NoFileYet.count(writer.m_Writing) != 0;
            }
        }
    }
    for (const std::string& file : notDone) {
        TellFileFailure("write", "resume file", file.c_str(), "the process ended before its save was done");
    }
    for (const std::string& file : notSynced) {
        TellFileFailure("sync the folder of", "resume file", file.c_str(),
                        "the process ended before its save was done: the file holds its new line, which a "
                        "power cut may still undo");
    }
    for (const std::string& file : noFile) {
        TellFileFailure("write", "resume file", file.c_str(),
                        "the process ended before its save was done: the file was missing when its object "
                        "was made, and this process put none in its place");
    }
    if (!beingWritten.empty()) {
        TellFileFailure("wait for", "resume file", beingWritten.c_str(),
                        beingWrittenHasNoFile
                            ? "the process ended during its save, which leaves either the file with its new "
                              "line or, as when its object was made, no file"
                            : "the process ended during its save, which leaves the file with either its new "
                              "line or the previous one");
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
        save.line = CurrentLine(save);
        const bool firstRecord = !AnyAsked(save);
        const EPlacement placement = !firstRecord             ? EPlacement::Replace
                                     : OnlyWhereMissing(save) ? EPlacement::OnlyWhereMissing
                                                              : EPlacement::OnlyOverUnusable;
        TReplacement replacement;
        replacement.usable = CResumeInfo::IsRecordText;
        bool superseded = false;
        if (firstRecord) {
            // The empty record of a load need not reach the disk once a day is asked for the file: on a slow
            // disk, putting it in place and syncing the folder would hold up the day's save by a sync.
            replacement.stillWanted = [&] {
                std::lock_guard<std::mutex> lock(m_Lock);
                const auto waiting = m_Waiting.find(file);
                superseded = waiting != m_Waiting.end() && AnyAsked(waiting->second);
                return !superseded;
            };
        }
        guard.unlock();
        int error = ReplaceFile(file.c_str(), save.line, placement, &replacement);
        if (superseded) {
            // The save that waits answers these askers too; nothing was told, nothing is on disk.
            guard.lock();
            m_Writing.clear();
            Absorb(&m_Waiting.find(file)->second, std::move(save));
            m_Changed.notify_all();
            continue;
        }
        std::string found;
        const bool fileThere = replacement.inPlace || (error == EEXIST && firstRecord);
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
        if (fileThere) {
            m_NoFileYet.erase(file);
        }
        Finish(save, error, found);
        if (error != 0) {
            if (replacement.inPlace) {
                save.inPlaceLine = save.line;
            }
            KeepForRetry(file, std::move(save));
        } else if (m_Waiting.count(file) == 0 && m_Retries.count(file) == 0) {
            m_Notices.erase(file);
        }
    }
}

void CResumeWriter::EndThreadWhenIdle() {
    CResumeWriter& writer = Get();
    AskSideThreadToEndWhenIdle(writer.m_Lock, writer.m_bRunning, &writer.m_bEndWhenIdle,
                               [&] { writer.m_Changed.notify_all(); });
}

void CResumeWriter::Finish(const TSave& save, int error, const std::string& found) {
    const uint64_t lineAsker = LineAsker(save).id;
    for (const TAsker& asker : save.askers) {
        const auto state = m_Askers.find(asker.id);
        if (state == m_Askers.end()) {
            continue;
        }
        state->second.written = std::max(state->second.written, save.ticket);
        state->second.lastWritten = error == 0;
        if (!found.empty()) {
            asker.source->FoundOnDisk(found);
        } else if (error == 0 && asker.record != ERecord::Asked && asker.id != lineAsker) {
            // Another object's day took the place of this one's first record.
            asker.source->FoundOnDisk(save.line);
        }
    }
    m_Changed.notify_all();
}

void CResumeWriter::KeepForRetry(const std::string& file, TSave save) {
    const auto waiting = m_Waiting.find(file);
    if (waiting != m_Waiting.end()) {
        // The newer save writes the last day asked for, whatever first record it was asked for, and answers
        // these askers too.
        Absorb(&waiting->second, std::move(save));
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
    m_NoFileYet.clear();
    m_Askers.clear();
    m_Notices.clear();
    // A waiter of the parent's may have been counted in the condition: the child starts with one of its own.
    new (&m_Changed) std::condition_variable();
    m_Lock.unlock();
}
