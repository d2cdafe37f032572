// The trading day and data centre of the last successful login, kept between runs in the resume file.
#pragma once

#include <string>

#include "datastruct/FileFailureNotice.h"
#include "event/Mutex.h"

class CResumeInfo {
public:
    // Room for an eight-character trading day and its terminator.
    static const int TRADING_DAY_SIZE = 9;

    CResumeInfo();

    // Reads the resume file: the folder the flow path names (FlowPathFolder), apiName and suffix. What
    // earlier saves killed half-way left beside it is cleared first. A missing, short or malformed file
    // counts as version 1, an empty trading day and data centre 0, and that record is written at once. A
    // file that is there but cannot be read (no permission, no descriptor free, not a regular file, which
    // is never waited on) is told, and kept as it is until a login brings a day to save.
    void Load(const char* flowPath, const char* apiName, const char* suffix);
    // Replaces the file whole (a new file of this save's own renamed over it), so a crash never leaves half
    // a record and saves on one flow path at the same moment never spoil each other's; true when the record
    // was written. The disk is waited for outside the record's lock, and saves take their turns, each
    // writing the record as it is at its turn: a later day is never overwritten by an earlier one. A
    // failure is told once per cause while the outage lasts, on standard output and at LOG_WARNING.
    bool Save();
    // The trading day and data centre of a successful login; the file is rewritten only when either
    // differs from the record. A day that is not eight decimal digits filling the member up to its
    // terminator would not come back from the file as the same day (a comma or line break even breaks the
    // line): the record and the file stay as they were, and the first such day of the object is reported.
    void Update(const char (&tradingDay)[TRADING_DAY_SIZE], int dataCenterID);
    void Get(char (&tradingDay)[TRADING_DAY_SIZE], int* dataCenterID) const;
    const std::string& GetFileName() const { return m_FileName; }

private:
    void Clear();
    // True when text is one "version,trading day,data centre" line of version 1; the record then holds it.
    bool Parse(const char* text);
    // Logins read the record on the application's threads while replies update it on the reactor thread.
    mutable dravo_vbn::CMutex m_Lock;
    // Held across a save, and taken before m_Lock.
    dravo_vbn::CMutex m_SaveLock;
    std::string m_FileName;
    int m_nVersion;
    char m_TradingDay[TRADING_DAY_SIZE];
    int m_nDataCenterID;
    bool m_bRefusedDayReported;
    dravo_vbn::CWriteFailureNotice m_WriteFailures;
};
