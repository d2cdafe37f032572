// Test helper: one run of HostApplication (KESTO_HOST_APPLICATION), started as a shell would start it, with
// the standard streams the test gives it.
#pragma once

#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace dravo_vbn {
namespace test {

// Generous: a sanitized process takes a while to load the library, and a long while on a loaded machine.
const int kChildMs = 60000;

class CHostRun : public CChildProcess {
public:
    explicit CHostRun(const std::vector<std::string>& arguments, int timeoutMs = kChildMs)
        : CChildProcess(KESTO_HOST_APPLICATION, arguments, timeoutMs) {}
};

}  // namespace test
}  // namespace dravo_vbn
