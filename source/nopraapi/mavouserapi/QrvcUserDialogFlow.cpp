/*
 * Puts a lock and a limit on unsent packages around CQueueCachedFlow. Append and AppendAll refuse
 * what would exceed m_nMaxHeld, and a successful Get makes room by dropping the front package.
 */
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

// Appended minus dropped: the packages the publisher has not sent yet.
int CQrvcUserDialogFlow::HeldLocked() {
    // With 10 appended and 7 the first id in memory, 3 are held. Callers hold m_Lock.
    return GetCount() - GetFirstIdInMemory();
}

int CQrvcUserDialogFlow::Append(const void* data, int length) {
    CLockGuard guard(m_Lock);
    if (m_nMaxHeld > 0 && HeldLocked() >= m_nMaxHeld) {
        return -1;
    }
    return CQueueCachedFlow::Append(data, length);
}

bool CQrvcUserDialogFlow::HasRoomFor(int count) {
    CLockGuard guard(m_Lock);
    // With a maximum of 100 and 98 held, 2 more fit and 3 don't.
    return m_nMaxHeld <= 0 || HeldLocked() + count <= m_nMaxHeld;
}

int CQrvcUserDialogFlow::AppendAll(const std::vector<std::string>& packages) {
    CLockGuard guard(m_Lock);
    // Takes m_Lock a second time on this thread, so the mutex has to be recursive.
    if (!HasRoomFor(static_cast<int>(packages.size()))) {
        return -1;
    }
    for (const std::string& package : packages) {
        // The lock is held throughout, so no other thread's package gets in between those of a
        // chain.
        if (CQueueCachedFlow::Append(package.data(), static_cast<int>(package.size())) < 0) {
            return -1;
        }
    }
    return 0;
}
