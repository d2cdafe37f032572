// The process's one writer of resume files: every save runs on its own thread, so that a disk that stalls
// holds up no thread that carries market data, no load and no Release, and costs only a late save.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "datastruct/FileFailureNotice.h"
#include "platform/ForkHeld.h"
#include "platform/NeverDestroyed.h"

class CResumeInfo;

class CResumeWriter final : public dravo_vbn::CForkHeld {
public:
    // Made at its first use and never destroyed: its thread may still write while the process exits. The
    // process's exit and its fatal stops wait for it from then on (WaitForEnd).
    static CResumeWriter& Get();

    // What a request asks to have on disk.
    enum class ERecord {
        // A day a login brought, or a save its owner asked for: it replaces the file.
        Asked,
        // The empty record a load made of a file it could not use: put in place only while the file there is
        // still of no use, or missing.
        ForUnusableFile,
        // The empty record a load made of a missing file: put in place only while no file is there.
        ForMissingFile,
    };

    // The record of source is to be written to its file. A record of the same file that waits is replaced
    // (only the last counts, but a load's record gives way to an asked one of any object) and keeps its
    // turn; files are written in the order they were first asked for. The record is taken from source when
    // its turn comes. A load's record still being written when an asked one of its file comes is given up
    // before it takes the file's place. Records for a missing file are put in place only while no file is
    // there, those for an unusable one only while the file there is still of no use (also at a retry, and
    // whichever object or process wrote a day since); a file found instead, or another object's day written
    // in their place, is handed to their sources (CResumeInfo::FoundOnDisk). A save that fails is made again,
    // at a growing interval of at most a few seconds, while the process lives, also after its askers went; a
    // newer save of its file that waits takes its askers instead, so that the last day asked for is the one
    // made again.
    void Request(CResumeInfo* source, ERecord record);
    // Waits until what source asked for so far was tried; true when the last of it was written.
    bool Wait(const CResumeInfo* source);
    // source goes away: waits until what it asked for was tried, but no longer than about a second; what is
    // still not written then is written later, with the record as it is now. source is not used afterwards.
    void Detach(CResumeInfo* source);

private:
    using TClock = std::chrono::steady_clock;

    struct TAsker {
        uint64_t id;
        CResumeInfo* source;
        ERecord record;
    };
    struct TSave {
        std::vector<TAsker> askers;
        // Taken from the line's asker (LineAsker) when the turn comes, or when it went away before.
        std::string line;
        // The file's (m_Notices).
        std::shared_ptr<dravo_vbn::CWriteFailureNotice> notice;
        // The line a failed try put in place before the folder's sync failed; empty when none did.
        std::string inPlaceLine;
        uint64_t ticket = 0;
        // Since the save last failed: how long until it is tried again, and when.
        TClock::duration retryAfter{0};
        TClock::time_point retryAt;
    };
    struct TAskerState {
        uint64_t asked = 0;
        uint64_t written = 0;
        bool lastWritten = true;
    };

    friend class dravo_vbn::CNeverDestroyed<CResumeWriter>;

    CResumeWriter();
    static void* ThreadEntry(void* writer);
    // The process ends (exit, or a fatal stop): saves that wait for a retry are tried once more at once,
    // and every save asked for is waited for, no longer than about two seconds. Then no further save starts,
    // and each file whose last record is not on disk is told once: one whose save is still being written
    // may yet have it, one whose last record is in place with the folder's sync failed, and one that was
    // missing and was given no file, say so. On the
    // writer's own thread (an exit from inside the report of a failed save) nothing
    // can be waited for: what is left is told at once.
    static void WaitForEnd();
    void Run();
    // In a forked child left with no object of its own: the thread ends once it has nothing left to do.
    static void EndThreadWhenIdle();
    // Under m_Lock: the next save whose turn has come, false when none.
    bool TakeNext(std::string* file, TSave* save);
    // Under m_Lock: the askers still there learn how their save went, and take the file found in place of a
    // first record.
    void Finish(const TSave& save, int error, const std::string& found);
    // Under m_Lock: a failed save is kept for its retry, or joins a newer one of its file that waits.
    void KeepForRetry(const std::string& file, TSave save);
    // The asker whose record a save writes: the last whose record was asked for, else the last of all.
    static const TAsker& LineAsker(const TSave& save);
    // Under m_Lock: the line the save is to write now, from its line asker while it is there.
    std::string CurrentLine(const TSave& save) const;
    // True when every record of the save is for a missing file.
    static bool OnlyWhereMissing(const TSave& save);
    // True when a record of the save was asked for (not made by a load).
    static bool AnyAsked(const TSave& save);
    // Under m_Lock: the askers of from, a save of the same file given up or failed, join into, which waits,
    // ahead of its own (they asked earlier); the line of from goes with them when one of them is into's
    // line asker now, and what from left in place is remembered.
    static void Absorb(TSave* into, TSave from);
    bool DoneLocked(uint64_t id) const;
    bool AllDoneLocked() const;
    void HoldForFork() override;
    void ReleaseAfterFork() override;
    // The writer's thread does not live in a child: what the parent had to write is the parent's.
    void ReleaseInChild() override;

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bRunning;
    std::deque<std::string> m_Order;
    std::map<std::string, TSave> m_Waiting;
    // Failed saves, each until its retry; a file waits in m_Waiting or here, never in both.
    std::map<std::string, TSave> m_Retries;
    // The file whose save the thread makes now; empty while none.
    std::string m_Writing;
    // Files a load found missing, where no save since put a file in place or found one: the end cannot say
    // that such a file holds an earlier line.
    std::set<std::string> m_NoFileYet;
    std::map<uint64_t, TAskerState> m_Askers;
    // Each file's failures are told once per cause while its outage lasts, however many objects ask for
    // it; kept while a save of the file fails or waits.
    std::map<std::string, std::shared_ptr<dravo_vbn::CWriteFailureNotice>> m_Notices;
    uint64_t m_nTickets;
    // The end was told: no save starts any more, so that what it told stays true.
    bool m_bEnded;
    bool m_bEndWhenIdle;
};
