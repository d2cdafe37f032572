// The trading day and data centre of the last successful login, kept between runs in the resume file.
#pragma once

#include <cstdint>
#include <string>

#include "event/Mutex.h"

class CResumeInfo {
public:
    // Room for an eight-character trading day and its terminator.
    static const int TRADING_DAY_SIZE = 9;
    // A record line is far shorter; a longer file is not one.
    static const int MAX_FILE_BYTES = 99;

    CResumeInfo();
    // Waits for this record's saves for about a second at most; what is not written then is written later.
    ~CResumeInfo();
    CResumeInfo(const CResumeInfo&) = delete;
    CResumeInfo& operator=(const CResumeInfo&) = delete;

    // Reads the resume file: the folder the flow path names (FlowPathFolder), apiName and suffix. What
    // earlier saves killed half-way left beside it is cleared first. A missing, short or malformed file
    // counts as version 1, an empty trading day and data centre 0, and that record is saved, unless another
    // object on the flow path asked to save a day meanwhile. It is put in place only while the file is
    // still missing or of no use, also when it is made again after a failure; a file found there instead
    // (a day another object or process saved meanwhile), or a day another object on the path saved in its
    // place, is read as the record, unless a login brought a day first. A file that is there but
    // cannot be read (no permission, no descriptor free, not a regular file, which is never waited on) is
    // told, and kept as it is until a login brings a day to save.
    void Load(const char* flowPath, const char* apiName, const char* suffix);
    // Saves go to the process's writer (ResumeWriter.h), never waited for by a load or an update. Each
    // replaces the file whole (a new file of the save's own renamed over it), so a crash never leaves half a
    // record and saves on one flow path at the same moment never spoil each other's; each writes the record
    // as it is at its turn, so a later day is never overwritten by an earlier one. A failure is told once
    // per file and cause while the outage lasts, however many objects save the file, on standard output and
    // at LOG_WARNING, and the save is made again
    // while the process lives, after the record went too. Save hands the record to the writer and waits
    // until it was tried: true when it was written.
    bool Save();
    // The trading day and data centre of a successful login, seen by Get at once; the file is rewritten
    // only when either differs from the record. A day that is not eight decimal digits filling the member up
    // to its terminator would not come back from the file as the same day (a comma or line break even breaks
    // the line): the record and the file stay as they were, and the first such day of the object is reported.
    void Update(const char (&tradingDay)[TRADING_DAY_SIZE], int dataCenterID);
    void Get(char (&tradingDay)[TRADING_DAY_SIZE], int* dataCenterID) const;
    const std::string& GetFileName() const { return m_FileName; }
    // True when text is a file's content this record would load.
    static bool IsRecordText(const std::string& text);

private:
    friend class CResumeWriter;

    void Clear();
    // Under m_Lock: true when text is one record line as the file holds it; the record then holds it.
    bool Take(const std::string& text);
    // True when text is one "version,trading day,data centre" line of version 1, held in the three.
    static bool ParseRecord(const std::string& text, int* version, char (&tradingDay)[TRADING_DAY_SIZE],
                            int* dataCenterID);
    // For the writer: the line the file is to hold now, and the file found where a first record was to go.
    std::string RecordLine() const;
    void FoundOnDisk(const std::string& text);

    // Logins read the record on the application's threads while replies update it on the reactor thread,
    // and the writer reads it on its own; taken after the writer's lock.
    mutable dravo_vbn::CMutex m_Lock;
    // Set before the first save and not changed while saves wait.
    std::string m_FileName;
    int m_nVersion;
    char m_TradingDay[TRADING_DAY_SIZE];
    int m_nDataCenterID;
    // The empty record of a missing or unusable file, not changed since: a file found in place of it is
    // taken.
    bool m_bAsLoaded;
    bool m_bRefusedDayReported;
    // The writer's name for this record, never used again for another.
    const uint64_t m_nWriterID;
};
