#include "nopraapi/mavouserapi/ResumeInfo.h"

#include <cstring>

CResumeInfo::CResumeInfo() : Version(1), TradingDay(), DataCenterID(0) {}

// Reading and writing the file come with the login requests; until then every run starts afresh.
void CResumeInfo::Load(const char* /*flowPath*/, const char* /*apiName*/, const char* /*suffix*/) {
    Version = 1;
    memset(TradingDay, 0, sizeof TradingDay);
    DataCenterID = 0;
}

bool CResumeInfo::Save() {
    return false;
}
