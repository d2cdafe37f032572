#include "platform/StopWaits.h"

#include <atomic>

#include "platform/Print.h"

namespace dravo_vbn {

// Plain slots, usable from any thread at any time, a stop included, and never destroyed.
static const int kMaxWaits = 4;
static std::atomic<void (*)()> g_Waits[kMaxWaits];
static std::atomic<int> g_nWaits(0);

void AddStopWait(void (*wait)()) {
    const int slot = g_nWaits.fetch_add(1);
    if (slot < kMaxWaits) {
        g_Waits[slot].store(wait);
    } else {
        Print("Warning: a wait past the %d a fatal stop runs was not added: a stop may lose side work\n",
              kMaxWaits);
    }
}

void RunStopWaits() {
    const int count = g_nWaits.load();
    for (int slot = 0; slot < count && slot < kMaxWaits; slot++) {
        if (void (*wait)() = g_Waits[slot].load()) {
            wait();
        }
    }
}

}  // namespace dravo_vbn
