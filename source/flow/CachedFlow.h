// A flow that keeps its packages in memory and can drop its oldest ones.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "datastruct/CacheList.h"
#include "flow/Flow.h"

namespace dravo_vbn {

class CCachedFlow : public CFlow {
public:
    static const int kEntriesPerBlock = 65536;
    static const int kMaxBlocks = 32767;

    // inMemoryLimit 0 or less: no limit. Package bytes go into a cache list of that node size.
    CCachedFlow(int inMemoryLimit, int nodeSize, int preallocatedNodes);
    ~CCachedFlow() override;
    CCachedFlow(const CCachedFlow&) = delete;
    CCachedFlow& operator=(const CCachedFlow&) = delete;

    int GetCount() override { return m_Count.load(std::memory_order_acquire); }
    WORD GetCommPhaseNo() override { return m_CommPhaseNo; }
    int GetAddress(int id, void** address) override;
    // A buffer smaller than the package stops the process.
    int Get(int id, void* buffer, int bufferSize) override;
    void SetCommPhaseNo(WORD phase) override;
    bool Truncate(int count) override;
    int Append(const void* data, int length) override;
    const std::atomic<int>* GetCountPointer() override { return &m_Count; }
    void AttachObserver(CPipeEventHandler* observer) override;
    void DetachObserver(CPipeEventHandler* observer) override;
    void ClearObservers() override;
    const int* GetMemoryUsage() override { return m_CacheList.GetMemoryUsage(); }

    virtual void Clear();
    // Drops the oldest package held in memory; false when none is held.
    virtual bool PopFront(bool releaseMemory);

    // Packages below this identifier are no longer in memory.
    int GetFirstIdInMemory() const { return m_FirstInMemory; }

private:
    struct TEntry {
        char* address;  // null: the bytes are not in the cache list
        int length;
    };

    TEntry* FindEntry(int id);
    TEntry* EntryForAppend(int id);
    void ReleaseBlock(int block);
    void FreeBlocks();
    void RepackCache(int count);

    int m_FirstInMemory;
    int m_InMemoryLimit;
    CCacheList m_CacheList;
    std::atomic<int> m_Count;
    std::unique_ptr<TEntry*[]> m_Blocks;
    std::deque<TEntry*> m_SpareBlocks;
    WORD m_CommPhaseNo;
    std::vector<CPipeEventHandler*> m_Observers;
};

}  // namespace dravo_vbn
