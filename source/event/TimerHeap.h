// Periodic timers of a dispatcher's handlers, kept in a min-heap by expiry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravo_vbn {

class CEventHandler;

class CTimerQueue {
public:
    // The first expiry counts from clock, the dispatcher's clock when the timer is set.
    virtual void RegisterTimer(CEventHandler* handler, int timerId, int intervalMs, uint32_t clock) = 0;
    virtual void RemoveTimer(CEventHandler* handler, int timerId) = 0;
    virtual void Expire(uint32_t clock) = 0;
    virtual bool CheckExpire(uint32_t clock) = 0;
    virtual ~CTimerQueue() {}
};

struct CTimerHeapNode {
    CEventHandler* pEventHandler;  // null marks a removed timer, dropped when it surfaces
    int nTimerID;
    int nInterval;
    uint32_t nExpire;
};

struct CCompareTimerHeapNode {
    bool operator()(const CTimerHeapNode& a, const CTimerHeapNode& b) const { return a.nExpire > b.nExpire; }
};

class CTimerHeap : public CTimerQueue {
public:
    explicit CTimerHeap(uint32_t clock);

    void RegisterTimer(CEventHandler* handler, int timerId, int intervalMs, uint32_t clock) override;
    void RemoveTimer(CEventHandler* handler, int timerId) override;
    void Expire(uint32_t clock) override;
    bool CheckExpire(uint32_t clock) override;

    uint32_t GetCurrentTime() const { return m_nCurrTime; }
    uint32_t GetBase() const { return m_nBase; }
    size_t GetNodeCount() const { return m_heap.size(); }

private:
    void SyncTime(uint32_t clock);
    void Push(const CTimerHeapNode& node);
    CTimerHeapNode PopTop();

    std::vector<CTimerHeapNode> m_heap;
    uint32_t m_nCurrTime;
    uint32_t m_nBase;
};

}  // namespace dravo_vbn
