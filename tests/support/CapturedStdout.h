// Test helper: what gtest captured of standard output or standard error, once the library's writer has
// written the lines it kept (a file, as gtest captures into, is written by the writer's own thread).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/Print.h"

namespace dravo_vbn {
namespace test {

inline std::string CapturedStdout() {
    FlushPrinted();
    return testing::internal::GetCapturedStdout();
}

inline std::string CapturedStderr() {
    FlushPrinted();
    return testing::internal::GetCapturedStderr();
}

}  // namespace test
}  // namespace dravo_vbn
