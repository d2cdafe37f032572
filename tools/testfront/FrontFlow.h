// A connection's queue of packages for its publisher: it knows how far the publisher has read, so the
// front can hold back what it queues, and it drops what has been read. Each package is kept on its own,
// so a connection costs only what it queues: a front that many clients reach at once on a loaded machine
// takes no large blocks of fresh memory for each.
#pragma once

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "flow/Flow.h"

namespace kesto_testfront {

class CFrontFlow : public dravo_vbn::CFlow {
public:
    CFrontFlow();

    int GetCount() override { return m_Count.load(std::memory_order_acquire); }
    WORD GetCommPhaseNo() override { return m_Phase; }
    // The package whose bytes are handed out stays until a later one is read.
    int GetAddress(int id, void** address) override;
    int Get(int id, void* buffer, int bufferSize) override;
    void SetCommPhaseNo(WORD phase) override;
    bool Truncate(int count) override;
    int Append(const void* data, int length) override;
    const std::atomic<int>* GetCountPointer() override { return &m_Count; }
    void AttachObserver(dravo_vbn::CPipeEventHandler* observer) override;
    void DetachObserver(dravo_vbn::CPipeEventHandler* observer) override;
    void ClearObservers() override { m_Observers.clear(); }

    // Packages appended and not read yet.
    int GetBacklog() { return GetCount() - m_nNextUnread; }

private:
    // Package id, null when it is no longer (or not) kept.
    const std::string* Find(int id) const;
    // Drops the packages below id.
    void DropBelow(int id);

    // Packages m_nFirst to count - 1.
    std::deque<std::string> m_Packages;
    int m_nFirst;
    std::atomic<int> m_Count;
    int m_nNextUnread;
    WORD m_Phase;
    std::vector<dravo_vbn::CPipeEventHandler*> m_Observers;
};

}  // namespace kesto_testfront
