/*
 * Refills a package's buffer from a channel, keeping a stream's unread bytes but starting afresh
 * for each datagram.
 */
#include "channelprotocol/ChannelPackage.h"

#include <cstring>

#include "network/Channel.h"

namespace dravo_vbn {

CChannelPackage::CChannelPackage(int size) {
    // Not zeroed: only what the channel wrote, between head and tail, is ever read.
    ConstructAllocate(size, 0, false);
}

int CChannelPackage::ReadFromChannel(CChannel* channel) {
    char* start = m_pPackageBuffer->Data();
    const int size = m_pPackageBuffer->Size();
    if (channel->IsDatagram()) {
        m_pHead = start;
        m_pTail = start;
    } else {
        const int kept = Length();
        // The ranges may overlap, hence memmove: 30 bytes left at offset 10 move to offset 0, and
        // reading resumes at offset 30.
        if (kept > 0 && m_pHead != start) {
            memmove(start, m_pHead, kept);
        }
        m_pHead = start;
        m_pTail = start + kept;
    }
    m_pEnd = start + size;
    const int result = channel->Read(static_cast<int>(m_pEnd - m_pTail), m_pTail);
    // On zero or a negative result the tail stays put, so only the kept bytes count.
    if (result > 0) {
        m_pTail += result;
    }
    return result;
}

}  // namespace dravo_vbn
