// One of the user API's audit logs: a text file of request or response lines, each a local time stamp,
// the operation and the dumped record, flushed line by line.
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "datastruct/FieldDescribe.h"
#include "qrvfield/QrvData.h"

class CRequestResponseLog {
public:
    CRequestResponseLog();
    ~CRequestResponseLog();
    CRequestResponseLog(const CRequestResponseLog&) = delete;
    CRequestResponseLog& operator=(const CRequestResponseLog&) = delete;

    // Closes the file that is open, then opens fileName for appending; false, with the log closed, when
    // it cannot be opened.
    bool Open(const char* fileName);
    // Lines are formatted only while this holds.
    bool IsOpen() const { return m_pFile.load(std::memory_order_acquire) != nullptr; }

    // "<time>, <name>,<requestID>,<result>,<record>"
    void WriteRequest(const char* name, const void* record, const dravo_vbn::CFieldDescribe* describe,
                      int requestID, int result);
    // "<time>,<name>,<requestID>,IsLast[<0|1>],<info or 'RspInfo is NULL'>,<record>"; with a null
    // describe, recordOrName is the text written before " NULL" in place of the record.
    void WriteResponse(const char* name, const CQRVMavoRspInfoField* info, const void* recordOrName,
                       const dravo_vbn::CFieldDescribe* describe, int requestID, bool isLast);

private:
    // One whole line while the log is open: the local time of now, what writeRest writes, the line end.
    template <class TWriteRest>
    void WriteLine(TWriteRest writeRest);
    // "%Y%m%d %H:%M:%S" of now in local time, formatted once a second.
    const char* TimeStamp();

    // Opening and closing meet writes from the API's other threads only through this.
    std::mutex m_Lock;
    std::atomic<FILE*> m_pFile;
    // The second of the last stamp and its text, under m_Lock.
    time_t m_StampSecond;
    char m_Stamp[18];
};
