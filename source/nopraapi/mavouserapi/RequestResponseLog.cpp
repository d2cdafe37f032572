#include "nopraapi/mavouserapi/RequestResponseLog.h"

#include <ctime>

#include "datastruct/FieldDump.h"
#include "platform/Clock.h"

namespace {

// "%Y%m%d %H:%M:%S" and its NUL.
const int kTimeStampSize = 18;

void FormatTimeStamp(char (&text)[kTimeStampSize]) {
    time_t seconds;
    int milliseconds;
    dravo_vbn::WallClock(&seconds, &milliseconds);
    struct tm local;
    dravo_vbn::LocalTime(seconds, &local);
    if (strftime(text, sizeof text, "%Y%m%d %H:%M:%S", &local) == 0) {
        text[0] = '\0';
    }
}

}  // namespace

CRequestResponseLog::CRequestResponseLog() : m_pFile(nullptr) {}

CRequestResponseLog::~CRequestResponseLog() {
    FILE* file = m_pFile.exchange(nullptr);
    if (file != nullptr) {
        fclose(file);
    }
}

bool CRequestResponseLog::Open(const char* fileName) {
    std::lock_guard<std::mutex> guard(m_Lock);
    FILE* old = m_pFile.exchange(nullptr);
    if (old != nullptr) {
        fclose(old);
    }
    FILE* file = fileName != nullptr ? fopen(fileName, "ab") : nullptr;
    m_pFile.store(file, std::memory_order_release);
    return file != nullptr;
}

template <class TWriteRest>
void CRequestResponseLog::WriteLine(TWriteRest writeRest) {
    if (!IsOpen()) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    FILE* file = m_pFile.load(std::memory_order_relaxed);
    if (file == nullptr) {
        return;
    }
    char text[kTimeStampSize];
    FormatTimeStamp(text);
    fputs(text, file);
    writeRest(file);
    fprintf(file, "\n");
    fflush(file);
}

void CRequestResponseLog::WriteRequest(const char* name, const void* record,
                                       const dravo_vbn::CFieldDescribe* describe, int requestID, int result) {
    WriteLine([&](FILE* file) {
        fprintf(file, ", %s,%d,%d,", name, requestID, result);
        dravo_vbn::DumpField(static_cast<const char*>(record), describe, file);
    });
}

void CRequestResponseLog::WriteResponse(const char* name, const CQRVMavoRspInfoField* info,
                                        const void* recordOrName, const dravo_vbn::CFieldDescribe* describe,
                                        int requestID, bool isLast) {
    WriteLine([&](FILE* file) {
        fprintf(file, ",%s,%d,IsLast[%d],", name, requestID, isLast ? 1 : 0);
        if (info != nullptr) {
            // A received message may lack its NUL.
            fprintf(file, "%d,%.*s,", info->ErrorID, static_cast<int>(sizeof info->ErrorMsg), info->ErrorMsg);
        } else {
            fprintf(file, ",RspInfo is NULL,");
        }
        if (describe != nullptr) {
            dravo_vbn::DumpField(static_cast<const char*>(recordOrName), describe, file);
        } else {
            fprintf(file, "%s NULL", static_cast<const char*>(recordOrName));
        }
    });
}
