// A name-server request or reply: magic word and length-prefixed texts, validated before use.
#pragma once

#include <cstdint>

#include "datastruct/Package.h"

const uint32_t NS_REQUEST_MAGIC = 0x1fff0000;
const uint32_t NS_REPLY_MAGIC = 0x2fff0000;

class CNsPackage : public dravo_vbn::CPackage {
public:
    // Longest first text of a reply; the two texts together hold at most this many bytes.
    static constexpr uint32_t kMaxReplyText = 4088;
    // A whole reply with both texts at their longest; nothing longer can be received.
    static constexpr int kMaxLength = 12 + static_cast<int>(kMaxReplyText);

    int GetActiveID() override { return 0; }
    // Length of the whole request or reply at the head (and cuts the content to it), -1 when more bytes
    // are needed, -2 when the bytes cannot be one.
    int ValidPackage() override;
    int MakePackage() override { return 0; }

private:
    int ValidRequest();
    int ValidReply();
};
