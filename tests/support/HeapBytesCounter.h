// Test helper: the bytes the heap hands out, on any thread, while a counter lives. Counted through the
// sanitizers' allocator hooks, so only a build with AddressSanitizer or ThreadSanitizer can count.
#pragma once

#include <atomic>
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*))
    __attribute__((weak));

namespace dravo_vbn {
namespace test {

// Constant-initialised: the hooks may run before any constructor of the program.
inline std::atomic<bool> g_bCountingHeapBytes{false};
inline std::atomic<size_t> g_nHeapBytes{0};

// One at a time: every counter shares the process's figure.
class CHeapBytesCounter {
public:
    CHeapBytesCounter() {
        g_nHeapBytes.store(0);
        g_bCountingHeapBytes.store(true);
    }
    ~CHeapBytesCounter() { g_bCountingHeapBytes.store(false); }
    CHeapBytesCounter(const CHeapBytesCounter&) = delete;
    CHeapBytesCounter& operator=(const CHeapBytesCounter&) = delete;

    // False in a build whose allocator has no hooks; Allocated then stays 0.
    static bool Available() {
        // The hooks cannot be taken off again: installed once, they count only while a counter lives.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
        return installed;
    }
    size_t Allocated() const { return g_nHeapBytes.load(); }

private:
    static void OnMalloc(const volatile void* /*block*/, size_t size) {
        if (g_bCountingHeapBytes.load(std::memory_order_relaxed)) {
            g_nHeapBytes.fetch_add(size, std::memory_order_relaxed);
        }
    }
    static void OnFree(const volatile void* /*block*/) {}
};

}  // namespace test
}  // namespace dravo_vbn
