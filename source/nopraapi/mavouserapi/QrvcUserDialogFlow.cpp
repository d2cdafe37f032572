#include "nopraapi/mavouserapi/QrvcUserDialogFlow.h"

using dravo_vbn::CLockGuard;
using dravo_vbn::CQueueCachedFlow;

CQrvcUserDialogFlow::CQrvcUserDialogFlow(bool queueMode, int maxHeld, int nodeSize, int preallocatedNodes)
    : CQueueCachedFlow(queueMode, maxHeld, nodeSize, preallocatedNodes), m_nMaxHeld(maxHeld) {}

int CQrvcUserDialogFlow::GetAddress(int id, void** address) {
    CLockGuard guard(m_Lock);
    return CQueueCachedFlow::GetAddress(id, address);
}

int CQrvcUserDialogFlow::Get(int id, void* buffer, int bufferSize) {
    CLockGuard guard(m_Lock);
    const int length = CQueueCachedFlow::Get(id, buffer, bufferSize);
    // Only a package that was read may be dropped; any other would be lost unsent.
    if (length >= 0) {
        PopFront(false);
    }
    return length;
}

bool CQrvcUserDialogFlow::Truncate(int count) {
    CLockGuard guard(m_Lock);
    return CQueueCachedFlow::Truncate(count);
}

int CQrvcUserDialogFlow::Append(const void* data, int length) {
    CLockGuard guard(m_Lock);
    // Appended minus dropped: the packages the publisher has not sent yet.
    const int held = GetCount() - GetFirstIdInMemory();
    if (m_nMaxHeld > 0 && held >= m_nMaxHeld) {
        return -1;
    }
    return CQueueCachedFlow::Append(data, length);
}
