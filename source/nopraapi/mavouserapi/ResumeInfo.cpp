/*
 * Keeps a login's trading day and data centre in memory and in step with a one-line file. Load
 * fills the record from the file or falls back to an empty one, Update takes a login's values, and
 * both leave the writing to CResumeWriter's thread, which calls RecordLine for the text and
 * FoundOnDisk for a file it met. The writer makes these calls with its own lock held, so requests
 * to it are made only after m_Lock is released. Load must come before the first Update or Save,
 * because the writer files saves under m_FileName.
 */
#include "nopraapi/mavouserapi/ResumeInfo.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datastruct/CSVParser.h"
#include "datastruct/FileFailureNotice.h"
#include "datastruct/OpenFile.h"
#include "datastruct/ReplacementFile.h"
#include "event/EventMonitor.h"
#include "nopraapi/mavouserapi/FlowPath.h"
#include "nopraapi/mavouserapi/ResumeWriter.h"
#include "platform/BoundedRead.h"

using namespace dravo_vbn;

namespace {

const int kVersion = 1;
const int kTradingDayLength = CResumeInfo::TRADING_DAY_SIZE - 1;

std::atomic<uint64_t> g_nWriterIDs(0);

// The whole token as a decimal int; false for an empty token, trailing characters or a value out of range.
bool ParseInt(const char* token, int* value) {
    if (token[0] == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long parsed = strtol(token, &end, 10);
    // strtol reports overflow only through errno, which is why it is zeroed first. The int limits
    // matter where long is wider, and "12x" fails because end stops at the 'x'.
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

void CopyTradingDay(char (&to)[CResumeInfo::TRADING_DAY_SIZE], const char* from) {
    // At most eight characters are copied over nine zeroed bytes, so the result is terminated
    // whatever the token's length.
    memset(to, 0, sizeof to);
    memcpy(to, from, strnlen(from, kTradingDayLength));
}

// Read no further than the member: a received day need not end in a NUL.
bool IsTradingDay(const char (&day)[CResumeInfo::TRADING_DAY_SIZE]) {
    for (int i = 0; i < kTradingDayLength; i++) {
        if (day[i] < '0' || day[i] > '9') {
            return false;
        }
    }
    return day[kTradingDayLength] == '\0';
}

// Said where users look (standard output) and to the event monitor. The received day is shown with every
// blank, control or other byte outside the visible range as '?', so that the report stays one line.
void ReportRefusedDay(const char (&day)[CResumeInfo::TRADING_DAY_SIZE], const char* keptDay,
                      int keptDataCenterID) {
    // One byte more than the member, so that a day filling all nine bytes without a NUL still ends
    // in one here.
    char shown[CResumeInfo::TRADING_DAY_SIZE + 1] = {};
    const size_t length = strnlen(day, sizeof day);
    for (size_t i = 0; i < length; i++) {
        const unsigned char c = static_cast<unsigned char>(day[i]);
        shown[i] = c > ' ' && c <= '~' ? day[i] : '?';
    }
    PrintAndReport(LOG_WARNING, "Login", "Warning: ",
                   "trading day [%s] of a login reply is not eight digits; the resume file keeps trading day "
                   "[%s] and data centre [%d].",
                   shown, keptDay, keptDataCenterID);
}

}  // namespace

// Writer IDs count up from 1 across the process. The writer looks askers up by ID and not by
// address, which a later object could share with a destroyed one.
CResumeInfo::CResumeInfo()
    : m_nVersion(kVersion),
      m_TradingDay(),
      m_nDataCenterID(0),
      m_bAsLoaded(false),
      m_bRefusedDayReported(false),
      m_nWriterID(++g_nWriterIDs) {}

CResumeInfo::~CResumeInfo() {
    // Must run while the members still exist: Detach may call RecordLine to keep this record's
    // last line for a save still waiting, then forgets the object.
    CResumeWriter::Get().Detach(this);
}

// Call with m_Lock held. The file name and both flags stay as they are.
void CResumeInfo::Clear() {
    m_nVersion = kVersion;
    memset(m_TradingDay, 0, sizeof m_TradingDay);
    m_nDataCenterID = 0;
}

void CResumeInfo::Load(const char* flowPath, const char* apiName, const char* suffix) {
    const std::string fileName =
        FlowPathFolder(flowPath) + (apiName != nullptr ? apiName : "") + (suffix != nullptr ? suffix : "");
    RemoveAbandonedReplacements(fileName.c_str());
    std::string text;
    const int readResult = ReadSmallFile(LocalPath(fileName.c_str()).c_str(), MAX_FILE_BYTES, &text);
    // A folder that is a file holds no file either.
    const bool missing = readResult == ENOENT || readResult == ENOTDIR;
    {
        CLockGuard guard(m_Lock);
        // Set before the request below, which uses it as the key of the save. The file was read
        // before the lock was taken, so a slow disk does not hold up Get.
        m_FileName = fileName;
        m_bAsLoaded = false;
        Clear();
        if (readResult == 0 && Take(text)) {
            return;
        }
        Clear();
        // Stays false after a read error such as a refused permission: nothing is requested then,
        // and the file's content is unknown rather than unusable.
        m_bAsLoaded = readResult == 0 || missing;
    }
    if (readResult == 0 || missing) {
        CResumeWriter::Get().Request(
            this, missing ? CResumeWriter::ERecord::ForMissingFile : CResumeWriter::ERecord::ForUnusableFile);
        return;
    }
    char reason[256];
    TellFileFailure(
        "read", "resume file", m_FileName.c_str(),
        readResult == kNotRegularFile ? "not a regular file" : strerror_r(readResult, reason, sizeof reason));
}

bool CResumeInfo::IsRecordText(const std::string& text) {
    int version = 0;
    char tradingDay[TRADING_DAY_SIZE];
    int dataCenterID = 0;
    return ParseRecord(text, &version, tradingDay, &dataCenterID);
}

bool CResumeInfo::Take(const std::string& text) {
    return ParseRecord(text, &m_nVersion, m_TradingDay, &m_nDataCenterID);
}

bool CResumeInfo::ParseRecord(const std::string& text, int* version, char (&tradingDay)[TRADING_DAY_SIZE],
                              int* dataCenterID) {
    // A NUL inside would hide the rest of the bytes from the parser.
    if (text.empty() || text.size() > static_cast<size_t>(MAX_FILE_BYTES) ||
        text.find('\0') != std::string::npos) {
        return false;
    }
    // Exactly one line; its line end may be missing (a file written by hand), but nothing may follow it.
    const size_t length = text.size();
    const size_t lineEnd = strcspn(text.c_str(), "\r\n");
    // The line may end in nothing, "\n", "\r" or "\r\n". For "1,20240102,3\r\n" lineEnd is 12 and
    // length 14, so two bytes remain and must be exactly that pair; "\n\n" is refused as a second
    // line end.
    if (lineEnd == 0 || strspn(text.c_str() + lineEnd, "\r\n") != length - lineEnd || length - lineEnd > 2 ||
        (length - lineEnd == 2 && text.compare(lineEnd, 2, "\r\n") != 0)) {
        return false;
    }
    CCSVParser parser(text.c_str());
    std::string tokens[3];
    int count = 0;
    for (const char* token = parser.GetNextToken(); token != nullptr; token = parser.GetNextToken()) {
        if (count == 3) {
            return false;
        }
        tokens[count++] = token;
    }
    int parsedVersion = 0;
    int parsedDataCenterID = 0;
    // Another version is refused like a malformed line. The outputs are written only after every
    // check has passed, so a failed parse leaves the caller's record untouched.
    if (count != 3 || !ParseInt(tokens[0].c_str(), &parsedVersion) || parsedVersion != kVersion ||
        !ParseInt(tokens[2].c_str(), &parsedDataCenterID)) {
        return false;
    }
    *version = parsedVersion;
    CopyTradingDay(tradingDay, tokens[1].c_str());
    *dataCenterID = parsedDataCenterID;
    return true;
}

bool CResumeInfo::Save() {
    // The request raises this record's asked ticket, and Wait returns once a try has covered that
    // ticket or the writer is not running.
    CResumeWriter::Get().Request(this, CResumeWriter::ERecord::Asked);
    return CResumeWriter::Get().Wait(this);
}

std::string CResumeInfo::RecordLine() const {
    char line[64];
    CLockGuard guard(m_Lock);
    // The longest possible line, with two ints of 11 characters and a day of 8, needs 34 bytes
    // with its NUL. A cleared record gives "1,,0".
    snprintf(line, sizeof line, "%d,%s,%d\n", m_nVersion, m_TradingDay, m_nDataCenterID);
    return line;
}

void CResumeInfo::FoundOnDisk(const std::string& text) {
    CLockGuard guard(m_Lock);
    // Without the flag a login has already brought a day, and the text found is ignored so that it
    // cannot undo that day. Text that does not parse leaves the empty record.
    if (m_bAsLoaded && !Take(text)) {
        Clear();
    }
    m_bAsLoaded = false;
}

void CResumeInfo::Update(const char (&tradingDay)[TRADING_DAY_SIZE], int dataCenterID) {
    const bool accepted = IsTradingDay(tradingDay);
    char keptDay[TRADING_DAY_SIZE];
    int keptDataCenterID = 0;
    {
        CLockGuard guard(m_Lock);
        if (accepted) {
            // An accepted day is known to be terminated, so strcmp stays within the member. It
            // also never equals the empty day of a cleared record, so the first login after one
            // always goes on to a save.
            if (strcmp(tradingDay, m_TradingDay) == 0 && dataCenterID == m_nDataCenterID) {
                return;
            }
            memcpy(m_TradingDay, tradingDay, sizeof m_TradingDay);
            m_nDataCenterID = dataCenterID;
            m_bAsLoaded = false;
        } else {
            if (m_bRefusedDayReported) {
                return;
            }
            // Set under the lock, so that of several threads with a refused day only one reports.
            // The kept values are copied here because the report runs after the lock is released.
            m_bRefusedDayReported = true;
            memcpy(keptDay, m_TradingDay, sizeof keptDay);
            keptDataCenterID = m_nDataCenterID;
        }
    }
    // Told outside the lock: logins and GetTradingDay take it on the application's threads.
    if (accepted) {
        CResumeWriter::Get().Request(this, CResumeWriter::ERecord::Asked);
    } else {
        ReportRefusedDay(tradingDay, keptDay, keptDataCenterID);
    }
}

void CResumeInfo::Get(char (&tradingDay)[TRADING_DAY_SIZE], int* dataCenterID) const {
    // Day and data centre are copied under one lock, so the pair never mixes two logins.
    CLockGuard guard(m_Lock);
    memcpy(tradingDay, m_TradingDay, sizeof tradingDay);
    *dataCenterID = m_nDataCenterID;
}
