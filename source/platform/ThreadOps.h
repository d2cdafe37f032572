// Operating-system thread primitives behind CThread.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace dravo_vbn {

typedef void* (*ThreadEntry)(void* argument);

// Starts a joinable thread with the default stack size and every signal blocked that a fault of its own does
// not raise; false, with the system's reason in errno, when the system refuses.
bool StartNativeThread(pthread_t* handle, ThreadEntry entry, void* argument);

// For the new thread as it starts: the signals of its own faults are never left blocked, whatever its
// creator blocked.
void UnblockSynchronousSignals();

void JoinNativeThread(pthread_t handle);

void DetachNativeThread(pthread_t handle);

// Ends the calling thread at once through the system's own thread exit: nothing on its stack is unwound
// and no destructor, exit handler or thread-end hook runs, so it touches nothing more. Where it was the
// process's last thread (a child forked on it), the process ends with status 0.
[[noreturn]] void EndCallingThreadBare();

// Holds the calling thread for good, touching nothing more, in a process on its way out that ends under
// it. Unlike an end it leaves the thread's stack in place for whatever still looks at it as the process
// ends (a leak check among them). Signals still reach it.
[[noreturn]] void HoldCallingThreadForGood();

// Makes every thread of the process pass a full memory barrier before it returns, so that what any of them
// stored before is seen by the caller, and what the caller stored before is seen by each of them from its
// next instruction. False when the system has no such call.
bool BarrierOnEveryThread();

// True when the thread of kernel id thread, in this process, sleeps (waits for a lock, a condition or a
// time) rather than runs, and also when that cannot be told (no /proc, a standard stream closed, so that no
// descriptor of the look stands at 0, 1 or 2); false while it runs or waits for the processor.
bool ThreadSleepsOrUnknown(uint32_t thread);
// The same, from the text of a thread's stat file in /proc.
bool StatSaysSleepsOrUnknown(const char* stat);

// Kernel id of the calling thread (what a debugger or top shows).
uint32_t CurrentThreadId();

uint32_t CurrentProcessId();

// Names the calling thread; the kernel keeps at most 15 characters.
void NameCurrentThread(const char* name);

}  // namespace dravo_vbn
