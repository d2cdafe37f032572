/*
 * Adds read tracking to the cached flow, so that in queue mode appending clears out packages
 * already consumed. Reads move m_LastReadId, and Append drops from the front while older packages
 * remain below it.
 */
#include "flow/QueueCachedFlow.h"

namespace dravo_vbn {

CQueueCachedFlow::CQueueCachedFlow(bool queueMode, int inMemoryLimit, int nodeSize, int preallocatedNodes)
    : CCachedFlow(inMemoryLimit, nodeSize, preallocatedNodes), m_LastReadId(-1), m_QueueMode(queueMode) {}

int CQueueCachedFlow::Append(const void* data, int length) {
    if (m_QueueMode) {
        // With package 0 the oldest and 4 the last read, this drops 0 to 3 and keeps 4.
        for (int i = 0; i < kMaxDropsPerAppend && GetFirstIdInMemory() < m_LastReadId; ++i) {
            if (!PopFront(false)) {
                break;
            }
        }
    }
    return CCachedFlow::Append(data, length);
}

int CQueueCachedFlow::Get(int id, void* buffer, int bufferSize) {
    int length = CCachedFlow::Get(id, buffer, bufferSize);
    if (length >= 0) {
        m_LastReadId = id;
    }
    return length;
}

int CQueueCachedFlow::GetAddress(int id, void** address) {
    int length = CCachedFlow::GetAddress(id, address);
    if (length >= 0) {
        m_LastReadId = id - 1;
    }
    return length;
}

bool CQueueCachedFlow::Truncate(int count) {
    if (!CCachedFlow::Truncate(count)) {
        return false;
    }
    // Identifiers are reused after a cut: with 9 left as the last read after truncating to 5, new
    // packages 5 to 8 could be dropped unread.
    if (count < m_LastReadId) {
        m_LastReadId = count - 1;
    }
    return true;
}

void CQueueCachedFlow::Clear() {
    CCachedFlow::Clear();
    m_LastReadId = -1;
}

}  // namespace dravo_vbn
