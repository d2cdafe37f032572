#include "BenchReceiver.h"

#include <poll.h>
#include <sys/socket.h>

namespace {

// On the reactor thread: when the bytes of its last read became the library's to handle. Bytes the first
// read after a readiness wait takes were there when the wait returned; a later read of the same notice takes
// bytes that may have come since, and they are dated when that read began.
thread_local int64_t t_PollReturnNs = 0;
thread_local bool t_bReadSincePoll = true;
thread_local int64_t t_ReadableNs = 0;
thread_local int64_t t_ReadReturnNs = 0;

}  // namespace

// The link wraps every poll and recv of this program (the library, linked in statically, included).
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeoutMs);
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeoutMs) {
    const int ready = __real_poll(fds, count, timeoutMs);
    if (ready > 0) {
        t_PollReturnNs = kesto_bench::NowNs();
        t_bReadSincePoll = false;
    }
    return ready;
}
extern "C" ssize_t __real_recv(int fd, void* buffer, size_t size, int flags);
extern "C" ssize_t __wrap_recv(int fd, void* buffer, size_t size, int flags) {
    const int64_t start = kesto_bench::NowNs();
    const ssize_t n = __real_recv(fd, buffer, size, flags);
    if (n > 0) {
        t_ReadReturnNs = kesto_bench::NowNs();
        t_ReadableNs = t_bReadSincePoll ? start : t_PollReturnNs;
        t_bReadSincePoll = true;
    }
    return n;
}

namespace kesto_bench {

void CBenchSpi::OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) {
    if (m_bLatency.load(std::memory_order_acquire) && depth->Volume >= 0 &&
        depth->Volume < static_cast<int>(m_ArrivalNs.size())) {
        const int64_t now = NowNs();
        m_ArrivalNs[static_cast<size_t>(depth->Volume)] = now;
        m_ShareNs[static_cast<size_t>(depth->Volume)] = now - t_ReadReturnNs;
        m_ReadNs[static_cast<size_t>(depth->Volume)] = t_ReadReturnNs - t_ReadableNs;
    }
    // The reactor thread alone counts.
    const int64_t count = m_nRecords.load(std::memory_order_relaxed) + 1;
    m_nRecords.store(count, std::memory_order_relaxed);
    const int64_t target = m_nTarget.load(std::memory_order_relaxed);
    if (count == 1 && target > 0) {
        m_nFirstCpuNs = ThreadCpuNs();
    }
    if (count == target || target < 0) {
        const int64_t now = NowNs();
        const int64_t cpu = ThreadCpuNs();
        Notify([&] {
            m_nLastNs = now;
            m_nLastCpuNs = cpu;
        });
    }
}

}  // namespace kesto_bench
