/*
 * Formats each request or response as one comma-separated line and appends it to the open file.
 * Both write methods hand a lambda to WriteLine, which takes the lock, puts the time stamp first
 * and the line end last, and flushes. The atomic pointer lets callers find the log closed without
 * locking, while Open and the writes exclude each other through the mutex.
 */
#include "nopraapi/mavouserapi/RequestResponseLog.h"

#include <cstring>
#include <ctime>

#include "datastruct/FieldDump.h"
#include "platform/Clock.h"
#include "platform/Descriptor.h"

CRequestResponseLog::CRequestResponseLog() : m_pFile(nullptr), m_StampSecond(-1), m_Stamp{} {}

CRequestResponseLog::~CRequestResponseLog() {
    FILE* file = m_pFile.exchange(nullptr);
    if (file != nullptr) {
        fclose(file);
    }
}

bool CRequestResponseLog::Open(const char* fileName) {
    std::lock_guard<std::mutex> guard(m_Lock);
    // Clearing the pointer before the close makes IsOpen false at once for threads without the
    // lock. No line can be half written here, as WriteLine holds the lock to its end.
    FILE* old = m_pFile.exchange(nullptr);
    if (old != nullptr) {
        fclose(old);
    }
    FILE* file = fileName != nullptr ? dravo_vbn::OpenStream(fileName, "ab") : nullptr;
    m_pFile.store(file, std::memory_order_release);
    return file != nullptr;
}

template <class TWriteRest>
void CRequestResponseLog::WriteLine(TWriteRest writeRest) {
    if (!IsOpen()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // Open may have closed or replaced the file since the unlocked test, so the pointer is read
    // again; the mutex gives the ordering, so relaxed is enough.
    FILE* file = m_pFile.load(std::memory_order_relaxed);
    if (file == nullptr) {
        return;
    }
    dravo_vbn::CLogText text(file);
    text.Append(TimeStamp());
    writeRest(&text);
    text.Append('\n');
    text.Flush();
    fflush(file);
}

const char* CRequestResponseLog::TimeStamp() {
    time_t seconds;
    int milliseconds;
    dravo_vbn::WallClock(&seconds, &milliseconds);
    if (seconds != m_StampSecond) {
        m_StampSecond = seconds;
        struct tm local;
        dravo_vbn::LocalTime(seconds, &local);
        // The text is 17 characters, as in "20240102 09:30:00", and fills m_Stamp with its NUL. On
        // a return of 0 the buffer's content is unspecified, hence the empty string.
        if (strftime(m_Stamp, sizeof m_Stamp, "%Y%m%d %H:%M:%S", &local) == 0) {
            m_Stamp[0] = '\0';
        }
    }
    return m_Stamp;
}

void CRequestResponseLog::WriteRequest(const char* name, const void* record,
                                       const dravo_vbn::CFieldDescribe* describe, int requestID, int result) {
    WriteLine([&](dravo_vbn::CLogText* text) {
        text->Append(", ");
        text->Append(name);
        text->Append(',');
        text->Integer(requestID);
        text->Append(',');
        text->Integer(result);
        text->Append(',');
        dravo_vbn::DumpField(static_cast<const char*>(record), describe, text);
    });
}

void CRequestResponseLog::WriteResponse(const char* name, const CQRVMavoRspInfoField* info,
                                        const void* recordOrName, const dravo_vbn::CFieldDescribe* describe,
                                        int requestID, bool isLast) {
    WriteLine([&](dravo_vbn::CLogText* text) {
        text->Append(',');
        text->Append(name);
        text->Append(',');
        text->Integer(requestID);
        text->Append(isLast ? ",IsLast[1]," : ",IsLast[0],");
        if (info != nullptr) {
            text->Integer(info->ErrorID);
            text->Append(',');
            // A received message may lack its NUL.
            text->Append(info->ErrorMsg, strnlen(info->ErrorMsg, sizeof info->ErrorMsg));
            text->Append(',');
        } else {
            // The leading comma leaves the error number's field empty and this text stands in the
            // message's field, so the record starts at the same field with or without info.
            text->Append(",RspInfo is NULL,");
        }
        if (describe != nullptr) {
            dravo_vbn::DumpField(static_cast<const char*>(recordOrName), describe, text);
        } else {
            text->Append(static_cast<const char*>(recordOrName));
            text->Append(" NULL");
        }
    });
}
