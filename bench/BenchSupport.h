// What every part of bench_mdapi shares: the clocks, the constants of the runs, the pinning of threads to
// cores, a scratch directory for flow paths and plain loopback sockets.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "support/ScratchDir.h"

struct FTW;
struct stat;

namespace kesto_bench {

typedef std::chrono::steady_clock TClock;

inline int64_t ThreadCpuNs() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

const int kWaitMs = 60000;
const int kInstruments = 256;
const int kLatencyRecords = 50000;
const int64_t kLatencyIntervalNs = 10000;  // 100,000 records per second

// Says what failed on standard error; false.
bool Fail(const char* what);

// The processors the program started with, for threads no core is named for.
extern cpu_set_t g_StartCpus;

void PinThisThread(int cpu);

// KESTO_BENCH_CPUS="sender,api": the cores of the sender thread and of the API (whose threads inherit the
// set of the thread that makes it); -1 each when unset.
struct TPinning {
    int sender = -1;
    int api = -1;
};

bool ReadPinning(TPinning* pinning);

extern TPinning g_Pinning;

// Flow paths of the clients; a scratch directory that could not be made is empty and is used for nothing.
using CScratchDir = dravo_vbn::test::CScratchDir;
// False, saying so, when scratch could not be made.
bool HasScratch(const CScratchDir& scratch);

int ConnectLoopback(int port);
// A listener on 127.0.0.1 at a port the system chooses.
int ListenLoopback(int* port);
// The one connection to listener, or -1 once stop is set.
int AcceptOne(int listener, const std::atomic<bool>& stop);
bool SendAll(int fd, const char* data, size_t length);

}  // namespace kesto_bench
