// What the test front keeps of the last login request it received, for tests to inspect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qrvfield/QrvData.h"

namespace kesto_testfront {

struct TTestFrontLogin {
    // As received, with every secret member (the passwords) emptied.
    CQRVMavoReqUserLoginField login;
    // In the order of the package.
    std::vector<CQRVMavoDisseminationField> disseminations;
    bool hasKoltSymbol = false;
    std::string koltSymbol;
    uint32_t requestId = 0;
};

}  // namespace kesto_testfront
