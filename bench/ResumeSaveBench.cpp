// What saving the resume file costs the thread that hands the login reply on, which is the thread that
// carries market data. For five seconds a thread stands in for the API's: every 5 ms it hands on a record,
// and once a second it takes a login reply that brings a new trading day; another thread reads the record
// as GetTradingDay and logins do. Every fsync is slowed by KESTO_BENCH_FSYNC_MS (200 by default), as on a
// busy disk. Prints the saves, the longest gap between two records and the longest read of the record.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "support/ScratchDir.h"

extern "C" {
int __real_fsync(int fd);
int __wrap_fsync(int fd);
}

namespace {

int FsyncDelayMs() {
    const char* setting = getenv("KESTO_BENCH_FSYNC_MS");
    return setting != nullptr ? atoi(setting) : 200;
}

}  // namespace

int __wrap_fsync(int fd) {
    static const int delayMs = FsyncDelayMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    return __real_fsync(fd);
}

int main() {
    dravo_vbn::test::CScratchDir scratch;
    if (scratch.Path().empty()) {
        fprintf(stderr, "bench_resume: no scratch directory could be made\n");
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    long logins = 0;
    double worstGapMs = 0;
    double worstReadMs = 0;
    {
        CResumeInfo record;
        record.Load(scratch.FlowPath().c_str(), "MduserApi", "resume.con");
        std::thread api([&] {
            auto lastRecord = Clock::now();
            auto nextLogin = lastRecord + std::chrono::seconds(1);
            while (!stop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (Clock::now() >= nextLogin) {
                    char tradingDay[CResumeInfo::TRADING_DAY_SIZE] = {};
                    snprintf(tradingDay, sizeof tradingDay, "202505%02u",
                             1u + static_cast<unsigned>(logins) % 28u);
                    record.Update(tradingDay, 1);
                    logins++;
                    nextLogin += std::chrono::seconds(1);
                }
                const auto now = Clock::now();
                const double gapMs = std::chrono::duration<double, std::milli>(now - lastRecord).count();
                worstGapMs = gapMs > worstGapMs ? gapMs : worstGapMs;
                lastRecord = now;
            }
        });
        const auto end = Clock::now() + std::chrono::seconds(5);
        for (auto now = Clock::now(); now < end;) {
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
            int dataCenterID = 0;
            record.Get(tradingDay, &dataCenterID);
            const auto after = Clock::now();
            const double ms = std::chrono::duration<double, std::milli>(after - now).count();
            worstReadMs = ms > worstReadMs ? ms : worstReadMs;
            now = after;
        }
        stop = true;
        api.join();
    }
    printf(
        "fsync %d ms: logins with a new day %ld, longest gap between records %.1f ms (records every 5 ms), "
        "longest read of the record %.3f ms\n",
        FsyncDelayMs(), logins, worstGapMs, worstReadMs);
    return 0;
}
