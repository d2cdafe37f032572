/*
 * Stores packages under consecutive identifiers, with their bytes in a first-in, first-out cache
 * list and an entry for each in a table of lazily allocated blocks. Identifiers from
 * m_FirstInMemory up to the count are the ones held; dropping from the front raises the lower
 * bound, and appending raises the upper. Entries and cache list must advance together, because the
 * list is consumed by length alone. Changing the phase or truncating to 0 empties everything
 * through Clear.
 */
#include "flow/CachedFlow.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "event/EventMonitor.h"
#include "event/PipeEventHandler.h"

namespace dravo_vbn {

CCachedFlow::CCachedFlow(int inMemoryLimit, int nodeSize, int preallocatedNodes)
    : m_FirstInMemory(0),
      m_InMemoryLimit(inMemoryLimit),
      m_CacheList(nodeSize, preallocatedNodes),
      m_Count(0),
      m_Blocks(new TEntry*[kMaxBlocks]()),
      m_CommPhaseNo(0) {}

CCachedFlow::~CCachedFlow() {
    FreeBlocks();
}

// Identifier 65541 lies in block 1, slot 5. A block can be null inside the valid range when its
// allocation failed, so callers must handle a null entry as well as a null address.
CCachedFlow::TEntry* CCachedFlow::FindEntry(int id) {
    // Unsigned, so negative identifiers are out of range too.
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(GetCount()) || id < m_FirstInMemory) {
        return nullptr;
    }
    TEntry* block = m_Blocks[id / kEntriesPerBlock];
    return block == nullptr ? nullptr : &block[id % kEntriesPerBlock];
}

// The address points into the cache list, so it must not be used after the package is dropped or
// the flow is truncated or cleared.
int CCachedFlow::GetAddress(int id, void** address) {
    TEntry* entry = FindEntry(id);
    if (entry == nullptr || entry->address == nullptr) {
        return -1;
    }
    *address = entry->address;
    return entry->length;
}

int CCachedFlow::Get(int id, void* buffer, int bufferSize) {
    TEntry* entry = FindEntry(id);
    if (entry == nullptr || entry->address == nullptr) {
        return -1;
    }
    if (bufferSize < entry->length) {
        EMERGENCY_EXIT("Insufficient buffer length while reading CFlow");
    }
    memcpy(buffer, entry->address, entry->length);
    return entry->length;
}

// Setting the current phase again keeps the packages. Clear is virtual, so a derived class resets
// its own state here too.
void CCachedFlow::SetCommPhaseNo(WORD phase) {
    if (phase != m_CommPhaseNo) {
        Clear();
        m_CommPhaseNo = phase;
    }
}

CCachedFlow::TEntry* CCachedFlow::EntryForAppend(int id) {
    TEntry*& block = m_Blocks[id / kEntriesPerBlock];
    if (block == nullptr) {
        if (!m_SpareBlocks.empty()) {
            block = m_SpareBlocks.front();
            m_SpareBlocks.pop_front();
            // Stale entries of an earlier use must read as missing.
            std::fill(block, block + kEntriesPerBlock, TEntry{nullptr, 0});
        } else {
            // Zeroed, so slots not yet written read as missing. After a failed allocation the next
            // append in this block tries again, and the identifiers used up meanwhile then have
            // null addresses.
            block = new (std::nothrow) TEntry[kEntriesPerBlock]();
            if (block == nullptr) {
                g_EventMonitor.Report(LOG_CRITICAL, "NewTCachedFlowNode", "New a TCachedFlowNode faild");
                return nullptr;
            }
        }
    }
    return &block[id % kEntriesPerBlock];
}

int CCachedFlow::Append(const void* data, int length) {
    int id = GetCount();
    // The table ends at 32767 * 65536 = 2147418112 packages, which is below the largest int, so id
    // + 1 cannot overflow.
    if (length < 0 || id / kEntriesPerBlock >= kMaxBlocks) {
        return -1;
    }
    // With a limit of 3 and packages 0 to 2 held, appending package 3 first drops package 0.
    if (m_InMemoryLimit > 0 && id - m_FirstInMemory >= m_InMemoryLimit) {
        PopFront(false);
    }
    // The entry first: bytes in the cache list without an entry would be consumed for the next package.
    TEntry* entry = EntryForAppend(id);
    if (entry != nullptr) {
        entry->address = m_CacheList.PushBack(data, length);
        entry->length = length;
        if (entry->address == nullptr) {
            g_EventMonitor.Report(LOG_CRITICAL, "CCachedFlow", "Append node address is NULL, length[%d]!",
                                  length);
        }
    }
    // Published only after the entry is filled: the release store pairs with the acquire load in
    // GetCount, so a reader that sees the new count also sees the entry. The count grows even when
    // storing failed; that identifier then reads as -1.
    m_Count.store(id + 1, std::memory_order_release);
    for (CPipeEventHandler* observer : m_Observers) {
        observer->Notify();
    }
    return id;
}

// The block is kept for EntryForAppend to reuse; only FreeBlocks gives the memory back.
void CCachedFlow::ReleaseBlock(int block) {
    if (m_Blocks[block] != nullptr) {
        m_SpareBlocks.push_back(m_Blocks[block]);
        m_Blocks[block] = nullptr;
    }
}

bool CCachedFlow::PopFront(bool releaseMemory) {
    int id = m_FirstInMemory;
    if (id >= GetCount()) {
        return false;
    }
    TEntry* entry = FindEntry(id);
    // A package whose bytes were never stored has nothing in the cache list to consume.
    if (entry != nullptr && entry->address != nullptr) {
        m_CacheList.PopFront(entry->length, releaseMemory);
        entry->address = nullptr;
    }
    m_FirstInMemory = id + 1;
    // Packages leave in order, so dropping the last slot, such as identifier 65535 for block 0,
    // means that the whole block is done with.
    if (id % kEntriesPerBlock == kEntriesPerBlock - 1) {
        ReleaseBlock(id / kEntriesPerBlock);
    }
    return true;
}

// The cache list only consumes from its front, so the bytes of dropped packages must not stay behind the
// kept ones: they would be consumed in place of the packages appended next. The kept packages are copied
// back in order into the emptied list.
void CCachedFlow::RepackCache(int count) {
    std::vector<char> kept;
    for (int id = m_FirstInMemory; id < count; ++id) {
        TEntry* entry = FindEntry(id);
        if (entry != nullptr && entry->address != nullptr) {
            kept.insert(kept.end(), entry->address, entry->address + entry->length);
        }
    }
    m_CacheList.Clear();
    const char* next = kept.data();
    for (int id = m_FirstInMemory; id < count; ++id) {
        TEntry* entry = FindEntry(id);
        if (entry != nullptr && entry->address != nullptr) {
            entry->address = m_CacheList.PushBack(next, entry->length);
            next += entry->length;
        }
    }
}

// A count equal to or above the present one is refused, as is a negative one. Kept packages may
// move to new addresses, so those fetched earlier must be fetched again.
bool CCachedFlow::Truncate(int count) {
    if (count == 0) {
        Clear();
        return true;
    }
    int oldCount = GetCount();
    if (count < 0 || count >= oldCount) {
        return false;
    }
    if (count <= m_FirstInMemory) {
        // Nothing held in memory survives; the next append is the first package in memory.
        m_FirstInMemory = count;
        m_CacheList.Clear();
    } else {
        RepackCache(count);
    }
    // The block that takes the next append stays. Cutting 200000 packages to 70000 releases blocks
    // 2 and 3 and keeps block 1, whose leftover entries lie beyond the count until appends
    // overwrite them.
    for (int block = count / kEntriesPerBlock + 1; block <= (oldCount - 1) / kEntriesPerBlock; ++block) {
        ReleaseBlock(block);
    }
    m_Count.store(count, std::memory_order_release);
    return true;
}

void CCachedFlow::FreeBlocks() {
    for (int block = 0; block < kMaxBlocks; ++block) {
        delete[] m_Blocks[block];
        m_Blocks[block] = nullptr;
    }
    for (TEntry* spare : m_SpareBlocks) {
        delete[] spare;
    }
    m_SpareBlocks.clear();
}

void CCachedFlow::Clear() {
    m_FirstInMemory = 0;
    FreeBlocks();
    m_Count.store(0, std::memory_order_release);
    m_CacheList.Clear();
}

void CCachedFlow::AttachObserver(CPipeEventHandler* observer) {
    m_Observers.push_back(observer);
}

void CCachedFlow::DetachObserver(CPipeEventHandler* observer) {
    // Removes one registration, so an observer attached twice is still notified once per append;
    // an unknown one is ignored.
    auto found = std::find(m_Observers.begin(), m_Observers.end(), observer);
    if (found != m_Observers.end()) {
        m_Observers.erase(found);
    }
}

void CCachedFlow::ClearObservers() {
    m_Observers.clear();
}

}  // namespace dravo_vbn
