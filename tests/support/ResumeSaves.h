// Test helper: a wait on the library's resume writer, for tests that read a resume file or expect one to
// stay as it is.
#pragma once

#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "support/ScratchDir.h"

namespace dravo_vbn {
namespace test {

// The writer takes saves one at a time in the order they were asked for: once a save of a file of its own
// asked for now was tried, every save any object asked for before it was tried too (a failed one may be
// tried again later). False when that save failed.
inline bool AwaitSavesAskedSoFar() {
    CScratchDir scratch;
    CResumeInfo probe;
    probe.Load(scratch.FlowPath().c_str(), "Probe", "resume.con");
    return probe.Save();
}

}  // namespace test
}  // namespace dravo_vbn
