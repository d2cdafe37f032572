// Test helper: what gtest captured of standard output or standard error, once the library's writer has
// written the lines it kept (a file, as gtest captures into, is written by the writer's own thread).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Print.h"

namespace dravo_vbn {
namespace test {

// Each flush waits at most half a second and returns at once when nothing is kept: a loaded machine gets
// ten seconds in all.
inline void FlushPrintedGenerously() {
    for (int flush = 0; flush < 20; flush++) {
        FlushPrinted();
    }
}

inline std::string CapturedStdout() {
    FlushPrintedGenerously();
    return testing::internal::GetCapturedStdout();
}

inline std::string CapturedStderr() {
    FlushPrintedGenerously();
    return testing::internal::GetCapturedStderr();
}

}  // namespace test
}  // namespace dravo_vbn
