// Test helper: a QRVC package framed for the link with its body encoded by the zero-run method.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compressprotocol/CompressPackage.h"
#include "compressprotocol/ZeroRunCodec.h"
#include "qrvprotocol/WireBytes.h"

namespace dravo_vbn {
namespace test {

// The package framed as LinkBytes does, but with its body encoded by method 3.
inline std::string EncodedLinkBytes(const std::string& qrvc) {
    std::vector<uint8_t> encoded(2 * qrvc.size() + 16);
    int length = static_cast<int>(encoded.size());
    EXPECT_EQ(CompressZeroE0(reinterpret_cast<const uint8_t*>(qrvc.data()), static_cast<int>(qrvc.size()),
                             encoded.data(), &length),
              0);
    std::string link = LinkBytes(std::string(reinterpret_cast<const char*>(encoded.data()), length));
    link[5] = static_cast<char>(COMPRESS_METHOD_ZERO_E0);
    return link;
}

}  // namespace test
}  // namespace dravo_vbn
