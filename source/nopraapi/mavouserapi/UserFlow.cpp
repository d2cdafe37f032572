/*
 * Keeps a package count and phase for a flow, holding no package data, and mirrors both to a
 * one-line text file when persisting. Open must come before the counter can reach the file: it
 * takes over the stored line or writes a fresh one. After that, each append, truncation or phase
 * change updates memory first and then rewrites the line, so a failed rewrite leaves the count in
 * memory ahead of the file.
 */
#include "nopraapi/mavouserapi/UserFlow.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "datastruct/OpenFile.h"
#include "event/EventMonitor.h"
#include "nopraapi/mavouserapi/FlowPath.h"

namespace {

// One decimal number as "%d" reads it, within [low, high]; advances text past it.
bool ParseNumber(const char** text, long low, long high, long* value) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would reject a good number.
    errno = 0;
    *value = strtol(*text, &end, 10);
    if (end == *text || errno != 0 || *value < low || *value > high) {
        return false;
    }
    *text = end;
    return true;
}

}  // namespace

CUserFlow::CUserFlow(bool persist) : m_pFile(nullptr), m_nCount(0), m_nCommPhaseNo(0), m_bPersist(persist) {}

CUserFlow::~CUserFlow() {
    if (m_pFile != nullptr) {
        fclose(m_pFile);
    }
}

void CUserFlow::Open(const char* name, const char* flowPath, bool readExisting) {
    if (!m_bPersist) {
        return;
    }
    m_nCount = 0;
    if (m_pFile != nullptr) {
        fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_FileName = FlowPathFolder(flowPath) + name + ".con";
    // Tried first because "w+b" empties an existing file, which would lose the stored count.
    m_pFile = dravo_vbn::OpenFile(m_FileName.c_str(), "r+b");
    if (m_pFile == nullptr) {
        m_pFile = dravo_vbn::OpenFile(m_FileName.c_str(), "w+b");
    }
    if (m_pFile == nullptr) {
        RUNTIME_ERROR("can not open CFlow file");
    }
    if (readExisting && ReadLine()) {
        return;
    }
    if (!WriteLine()) {
        fclose(m_pFile);
        m_pFile = nullptr;
        RUNTIME_ERROR("can not init CFlow file");
    }
}

// The line "%hd,%d\n" from the start of the file.
bool CUserFlow::ReadLine() {
    char line[64];
    if (fseek(m_pFile, 0, SEEK_SET) != 0 || fgets(line, sizeof line, m_pFile) == nullptr) {
        return false;
    }
    const char* at = line;
    long phase = 0;
    long count = 0;
    if (!ParseNumber(&at, SHRT_MIN, USHRT_MAX, &phase) || *at++ != ',' ||
        !ParseNumber(&at, INT_MIN, INT_MAX, &count)) {
        return false;
    }
    // Assigned only once both numbers have parsed, so a damaged line leaves the phase as it was
    // and the count at the 0 set by Open.
    m_nCommPhaseNo = static_cast<WORD>(phase);
    m_nCount = static_cast<int>(count);
    return true;
}

// Always from the start of the file, so the file holds the latest line.
bool CUserFlow::WriteLine() {
    if (m_pFile == nullptr || fseek(m_pFile, 0, SEEK_SET) != 0) {
        return false;
    }
    const int written = fprintf(m_pFile, "%5d,%10d\n", m_nCommPhaseNo, m_nCount.load());
    return fflush(m_pFile) == 0 && written > 0;
}

bool CUserFlow::RewriteLine() {
    if (WriteLine()) {
        m_WriteFailures.Ended();
        return true;
    }
    m_WriteFailures.Tell("counter file", m_FileName.c_str(), dravo_vbn::LastFileError());
    return false;
}

int CUserFlow::GetAddress(int /*id*/, void** /*address*/) {
    RUNTIME_ERROR("Can't use this function - CUserFlow::Get\n");
}

int CUserFlow::Get(int /*id*/, void* /*buffer*/, int /*bufferSize*/) {
    RUNTIME_ERROR("Can't use this function - CUserFlow::Get\n");
}

void CUserFlow::SetCommPhaseNo(WORD phase) {
    if (phase == m_nCommPhaseNo) {
        return;
    }
    m_nCommPhaseNo = phase;
    m_nCount = 0;
    if (m_bPersist) {
        RewriteLine();
    }
}

bool CUserFlow::Truncate(int count) {
    m_nCount = count;
    return !m_bPersist || RewriteLine();
}

int CUserFlow::Append(const void* /*data*/, int /*length*/) {
    // The value before the increment comes from the atomic step itself, so concurrent callers get
    // different numbers.
    const int before = m_nCount.fetch_add(1);
    if (m_bPersist) {
        RewriteLine();
    }
    return before;
}
