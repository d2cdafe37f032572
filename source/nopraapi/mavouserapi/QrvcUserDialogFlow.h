// A request flow of the user API (dialog or query): a queue flow filled by the application's threads and
// read by the session's publisher, holding at most a fixed number of unsent packages.
#pragma once

#include <string>
#include <vector>

#include "event/Mutex.h"
#include "flow/QueueCachedFlow.h"

// The count is the cached flow's own, which readers take without the lock.
class CQrvcUserDialogFlow : public dravo_vbn::CQueueCachedFlow {
public:
    // maxHeld 0 or less: no limit.
    CQrvcUserDialogFlow(bool queueMode, int maxHeld, int nodeSize, int preallocatedNodes);

    int GetAddress(int id, void** address) override;
    // A package read is one sent: the oldest held package is dropped after it.
    int Get(int id, void* buffer, int bufferSize) override;
    bool Truncate(int count) override;
    // -1 when the flow already holds its maximum of packages.
    int Append(const void* data, int length) override;
    // Room for count more packages now; only appends take room away.
    bool HasRoomFor(int count);
    // Every package in order, or none (-1) when they do not all fit; 0 once all are queued.
    int AppendAll(const std::vector<std::string>& packages);

private:
    int HeldLocked();

    dravo_vbn::CMutex m_Lock;
    int m_nMaxHeld;
};
