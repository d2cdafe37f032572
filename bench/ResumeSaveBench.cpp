// How long the application's threads wait to read the resume record (what GetTradingDay and logins do)
// while the API's thread saves a new trading day at every login: for five seconds one thread saves a new
// day again and again on the local disk while another reads the record; prints the reads, how many took
// more than 1 ms and the longest.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "nopraapi/mavouserapi/ResumeInfo.h"
#include "support/ScratchDir.h"

int main() {
    dravo_vbn::test::CScratchDir scratch;
    if (scratch.Path().empty()) {
        fprintf(stderr, "bench_resume: no scratch directory could be made\n");
        return 1;
    }
    CResumeInfo record;
    record.Load(scratch.FlowPath().c_str(), "MduserApi", "resume.con");
    std::atomic<bool> stop{false};
    long saves = 0;
    std::thread saver([&] {
        for (int day = 0; !stop; day++) {
            char tradingDay[CResumeInfo::TRADING_DAY_SIZE] = {};
            memcpy(tradingDay, day % 2 == 0 ? "20250505" : "20250506", sizeof tradingDay - 1);
            record.Update(tradingDay, day);
            saves++;
        }
    });
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(5);
    long reads = 0;
    long slow = 0;
    double worstMs = 0;
    for (auto now = Clock::now(); now < end; reads++) {
        char tradingDay[CResumeInfo::TRADING_DAY_SIZE];
        int dataCenterID = 0;
        record.Get(tradingDay, &dataCenterID);
        const auto after = Clock::now();
        const double ms = std::chrono::duration<double, std::milli>(after - now).count();
        slow += ms > 1.0 ? 1 : 0;
        worstMs = ms > worstMs ? ms : worstMs;
        now = after;
    }
    stop = true;
    saver.join();
    printf("saves %ld reads %ld over-1ms %ld worst %.3f ms\n", saves, reads, slow, worstMs);
    return 0;
}
