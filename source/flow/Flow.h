// A numbered sequence of packages that can be appended to, within one communication phase.
#pragma once

#include <atomic>

#include "flow/ReadOnlyFlow.h"

namespace dravo_vbn {

class CPipeEventHandler;

class CFlow : public CReadOnlyFlow {
public:
    // A new phase starts a new, empty sequence.
    virtual void SetCommPhaseNo(WORD phase) = 0;
    // Keeps the first count packages; false when refused.
    virtual bool Truncate(int count) = 0;
    // Stores a package and returns its identifier, -1 when refused.
    virtual int Append(const void* data, int length) = 0;
    // The count, for readers on other threads that poll it.
    virtual const std::atomic<int>* GetCountPointer() = 0;

    // Observers are woken by every append; a plain flow has none.
    virtual void AttachObserver(CPipeEventHandler* /*observer*/) {}
    virtual void DetachObserver(CPipeEventHandler* /*observer*/) {}
    virtual void ClearObservers() {}

    // Megabytes held by the flow; a flow that keeps nothing in memory shows a figure that stays 0.
    virtual const int* GetMemoryUsage() {
        static const int nothing = 0;
        return &nothing;
    }
};

}  // namespace dravo_vbn
