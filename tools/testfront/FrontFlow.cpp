/*
 * Holds a window of packages with consecutive ids: Append extends its upper end, and reading drops
 * packages from its lower end. Append publishes the new count before notifying the observers, and
 * packages are then fetched by id through Get or GetAddress. Only the count is atomic; no lock
 * guards the deque or the other members.
 */
#include "testfront/FrontFlow.h"

#include <algorithm>
#include <cstring>

#include "event/PipeEventHandler.h"

namespace kesto_testfront {

CFrontFlow::CFrontFlow() : m_nFirst(0), m_Count(0), m_nNextUnread(0), m_Phase(0) {}

const std::string* CFrontFlow::Find(int id) const {
    if (id < m_nFirst || id >= m_Count.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    // Ids map to positions by offset: with m_nFirst at 5, package 7 is at index 2.
    return &m_Packages[static_cast<size_t>(id - m_nFirst)];
}

void CFrontFlow::DropBelow(int id) {
    while (m_nFirst < id && !m_Packages.empty()) {
        m_Packages.pop_front();
        m_nFirst++;
    }
}

int CFrontFlow::GetAddress(int id, void** address) {
    if (Find(id) == nullptr) {
        return -1;
    }
    // The bytes handed out must outlive this call: only the packages before it go.
    DropBelow(id);
    // After the drop, package id is at the front. Appending to a deque leaves references to its
    // elements valid, so the address survives later Appends.
    std::string& package = m_Packages.front();
    *address = &package[0];
    // Reading the same package again must not move the mark back.
    m_nNextUnread = std::max(m_nNextUnread, id + 1);
    return static_cast<int>(package.size());
}

int CFrontFlow::Get(int id, void* buffer, int bufferSize) {
    const std::string* package = Find(id);
    // A buffer that is too small leaves the package in place, so the caller can retry with a
    // larger one.
    if (package == nullptr || bufferSize < static_cast<int>(package->size())) {
        return -1;
    }
    const int length = static_cast<int>(package->size());
    memcpy(buffer, package->data(), package->size());
    DropBelow(id + 1);
    m_nNextUnread = std::max(m_nNextUnread, id + 1);
    return length;
}

void CFrontFlow::SetCommPhaseNo(WORD phase) {
    if (phase != m_Phase) {
        Truncate(0);
        m_Phase = phase;
    }
}

bool CFrontFlow::Truncate(int count) {
    const int oldCount = GetCount();
    // Zero is accepted even for an empty flow; any other count must be below the current one.
    if (count < 0 || (count > 0 && count >= oldCount)) {
        return false;
    }
    if (count <= m_nFirst) {
        m_Packages.clear();
        // Moving m_nFirst keeps ids and positions aligned: with 3 to 9 kept, Truncate(2) empties
        // the deque and the next Append gets id 2.
        m_nFirst = count;
    } else {
        m_Packages.resize(static_cast<size_t>(count - m_nFirst));
    }
    // Without this the backlog would turn negative after a cut below the read mark.
    m_nNextUnread = std::min(m_nNextUnread, count);
    m_Count.store(count, std::memory_order_release);
    return true;
}

int CFrontFlow::Append(const void* data, int length) {
    if (length < 0) {
        return -1;
    }
    const int id = GetCount();
    m_Packages.emplace_back(static_cast<const char*>(data), static_cast<size_t>(length));
    m_Count.store(id + 1, std::memory_order_release);
    for (dravo_vbn::CPipeEventHandler* observer : m_Observers) {
        observer->Notify();
    }
    return id;
}

void CFrontFlow::AttachObserver(dravo_vbn::CPipeEventHandler* observer) {
    m_Observers.push_back(observer);
}

void CFrontFlow::DetachObserver(dravo_vbn::CPipeEventHandler* observer) {
    // Removes every entry for this observer, and does nothing if it was not attached.
    m_Observers.erase(std::remove(m_Observers.begin(), m_Observers.end(), observer), m_Observers.end());
}

}  // namespace kesto_testfront
