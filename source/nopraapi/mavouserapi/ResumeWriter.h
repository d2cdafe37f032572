// The process's one writer of resume files: every save runs on its own thread, so that a disk that stalls
// holds up no thread that carries market data, no load and no Release, and costs only a late save.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastruct/FileFailureNotice.h"
#include "platform/NeverDestroyed.h"

class CResumeInfo;

class CResumeWriter {
public:
    // Made at its first use and never destroyed: its thread may still write while the process exits.
    static CResumeWriter& Get();

    // The record of source is to be written to its file. A record of the same file that waits is replaced
    // (only the last counts) and keeps its turn; files are written in the order they were first asked for.
    // The record is taken from source when its turn comes. A first record is put in place only while no
    // file is there; a file found instead is handed to source (CResumeInfo::FoundOnDisk).
    void Request(CResumeInfo* source, bool firstRecord);
    // Waits until what source asked for so far is written; true when the last of it was written.
    bool Wait(const CResumeInfo* source);
    // source goes away: waits for what it asked for, but no longer than about a second; what is still not
    // written then is written later, with the record as it is now. source is not used afterwards.
    void Detach(CResumeInfo* source);

private:
    struct TAsker {
        uint64_t id;
        CResumeInfo* source;
    };
    struct TSave {
        std::vector<TAsker> askers;
        // Taken from the last asker when the turn comes, or when it went away before.
        std::string line;
        bool firstRecord = true;
        std::shared_ptr<dravo_vbn::CWriteFailureNotice> notice;
        uint64_t ticket = 0;
    };
    struct TAskerState {
        uint64_t asked = 0;
        uint64_t written = 0;
        bool lastWritten = true;
    };

    friend class dravo_vbn::CNeverDestroyed<CResumeWriter>;

    CResumeWriter();
    static void* ThreadEntry(void* writer);
    void Run();
    // Under m_Lock: the askers still there learn how their save went, and take the file found in place of a
    // first record.
    void Finish(const TSave& save, int error, const std::string& found);
    bool DoneLocked(uint64_t id) const;
    void ForkPrepare();
    void ForkParent();
    // The writer's thread does not live in a child: what the parent had to write is the parent's.
    void ForkChild();

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_bRunning;
    std::deque<std::string> m_Order;
    std::map<std::string, TSave> m_Waiting;
    std::map<uint64_t, TAskerState> m_Askers;
    uint64_t m_nTickets;
};
