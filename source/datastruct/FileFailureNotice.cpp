#include "datastruct/FileFailureNotice.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "datastruct/OpenFile.h"
#include "event/EventMonitor.h"

namespace dravo_vbn {

namespace {

const char kCategory[] = "vbn_frame";
// A message and a report line are at most this long; the report puts the category and the level before it.
const size_t kLineLimit = 4095;
const size_t kMessageLimit = kLineLimit - (sizeof kCategory - 1) - sizeof " 4 " + 1;
const char kCut[] = "...";

// The name in at most room characters: its beginning and its end, which holds the file's own name.
std::string Shortened(const std::string& name, size_t room) {
    if (name.size() <= room) {
        return name;
    }
    const size_t kept = room > sizeof kCut - 1 ? room - (sizeof kCut - 1) : 0;
    return name.substr(0, kept / 2) + kCut + name.substr(name.size() - (kept - kept / 2));
}

}  // namespace

void TellFileFailure(const char* doing, const char* kind, const char* file, const char* reason) {
    const int fixed = snprintf(nullptr, 0, "could not %s the %s []: %s", doing, kind, reason);
    const size_t room = fixed > 0 && static_cast<size_t>(fixed) < kMessageLimit ? kMessageLimit - fixed : 0;
    PrintAndReport(LOG_WARNING, kCategory, "Warning: ", "could not %s the %s [%s]: %s", doing, kind,
                   Shortened(LocalPath(file), room).c_str(), reason);
}

void CWriteFailureNotice::Tell(const char* kind, const char* file, int error) {
    {
        CLockGuard guard(m_Lock);
        if (std::find(m_ToldErrors.begin(), m_ToldErrors.end(), error) != m_ToldErrors.end()) {
            return;
        }
        m_ToldErrors.push_back(error);
        m_bAnyTold = true;
    }
    char reason[256];
    TellFileFailure("write", kind, file, strerror_r(error, reason, sizeof reason));
}

void CWriteFailureNotice::Ended() {
    if (!m_bAnyTold.load(std::memory_order_relaxed)) {
        return;
    }
    CLockGuard guard(m_Lock);
    m_ToldErrors.clear();
    m_bAnyTold = false;
}

}  // namespace dravo_vbn
