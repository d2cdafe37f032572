// Warnings that a file under the flow path could not be read or written, and the once-per-outage rule for
// the files an object writes again and again.
#pragma once

#include <atomic>
#include <vector>

#include "event/Mutex.h"

namespace dravo_vbn {

// Says on standard output and at LOG_WARNING that the file could not be read or written (doing: "read",
// "write"), what the file is to the user (kind: "resume file") and the reason. A name too long for the
// report is shown shortened in its middle, so that the reason and the file's own name always stay whole.
void TellFileFailure(const char* doing, const char* kind, const char* file, const char* reason);

// Tells a failure to write a file once per cause (the system's error number) while an outage lasts: each
// owner of files keeps one, so that a full disk says so once per object rather than once per write, and a
// write that works ends the outage, so that the next failure is told again.
class CWriteFailureNotice {
public:
    // The embedding program's sink is called outside the notice's own lock.
    void Tell(const char* kind, const char* file, int error);
    // A write worked. Cheap while nothing was told: it is called after every write.
    void Ended();

private:
    CMutex m_Lock;
    std::vector<int> m_ToldErrors;
    std::atomic<bool> m_bAnyTold{false};
};

}  // namespace dravo_vbn
