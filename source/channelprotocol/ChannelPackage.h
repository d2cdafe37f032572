// Receive buffer of the bottom protocol layer: holds what was read from the channel until it is consumed.
#pragma once

#include "datastruct/Package.h"

namespace dravo_vbn {

class CChannel;

class CChannelPackage : public CPackage {
public:
    // A buffer of size bytes with no reserve, not zeroed; the content starts empty.
    explicit CChannelPackage(int size);
    // Drops the unconsumed bytes; the buffer stays.
    void Empty() { m_pHead = m_pTail = m_pPackageBuffer->Data(); }

    // Appends what the channel has (stream: after the unconsumed bytes, moved to the start first;
    // datagram: one datagram in place of the content). Returns the channel's result.
    int ReadFromChannel(CChannel* channel);
};

}  // namespace dravo_vbn
