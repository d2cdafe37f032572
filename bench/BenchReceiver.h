// The receiver: an application of the exported interface that logs in, subscribes and counts the records
// reaching its callback, noting in latency runs when each arrived and how much of that was the library's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "KestoQrvcMdApi.h"
#include "support/LoginRecord.h"

namespace kesto_bench {

// Logs in on connection, subscribes once logged in, and counts the records that arrive; in latency mode
// also notes when each latency record (numbered by its Volume) arrived and the library's share of it.
class CBenchSpi : public CKestoQrvcMdSpi {
public:
    CBenchSpi(CKestoQrvcMdApi* api, const std::vector<std::string>& instruments)
        : m_pApi(api),
          m_Instruments(instruments),
          m_nSubscribed(0),
          m_bLoggedIn(false),
          m_nRecords(0),
          m_nTarget(-1),
          m_nLastNs(0),
          m_bLatency(false) {}

    void OnFrontConnected() override {
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("bench", "bench");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField* info, int, bool) override {
        if (info != nullptr && info->ErrorID != 0) {
            return;
        }
        std::vector<char*> ids;
        for (std::string& id : m_Instruments) {
            ids.push_back(&id[0]);
        }
        m_pApi->SubscribeMarketData(ids.data(), static_cast<int>(ids.size()));
        Notify([this] { m_bLoggedIn = true; });
    }
    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField*, CKestoQrvcRspInfoField*, int, bool) override {
        Notify([this] { m_nSubscribed++; });
    }
    // The clock is read only where a figure needs it, so the callback costs the throughput runs little.
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override;

    // Logged in, subscribed and every snapshot in.
    bool WaitReady() {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] {
            return m_bLoggedIn && m_nSubscribed >= static_cast<int>(m_Instruments.size()) &&
                   m_nRecords.load() >= static_cast<int64_t>(m_Instruments.size());
        });
    }
    // Counts records from now on up to count; latency records go into the tables from now on.
    void Expect(int64_t count, bool latency) {
        m_ArrivalNs.assign(latency ? static_cast<size_t>(count) : 0, 0);
        m_ShareNs.assign(m_ArrivalNs.size(), 0);
        m_ReadNs.assign(m_ArrivalNs.size(), 0);
        m_nRecords = 0;
        m_nTarget = count;
        m_bLatency.store(latency, std::memory_order_release);
    }
    // When the count-th record arrived; 0 when it did not in time.
    int64_t WaitRecords() {
        std::unique_lock<std::mutex> guard(m_Lock);
        if (!m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                [&] { return m_nRecords.load() >= m_nTarget.load(); })) {
            return 0;
        }
        return m_nLastNs;
    }
    // The reactor thread's processor time from the first record to the last one waited for (the first
    // one's own time not included): less disturbed than the wall clock by other work on the machine.
    int64_t CpuNs() const { return m_nLastCpuNs - m_nFirstCpuNs; }
    // Read once WaitRecords returned.
    const std::vector<int64_t>& ArrivalNs() const { return m_ArrivalNs; }
    const std::vector<int64_t>& ShareNs() const { return m_ShareNs; }
    const std::vector<int64_t>& ReadNs() const { return m_ReadNs; }

private:
    template <typename F>
    void Notify(F change) {
        std::lock_guard<std::mutex> guard(m_Lock);
        change();
        m_Changed.notify_all();
    }

    CKestoQrvcMdApi* m_pApi;
    std::vector<std::string> m_Instruments;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nSubscribed;
    bool m_bLoggedIn;
    std::atomic<int64_t> m_nRecords;
    std::atomic<int64_t> m_nTarget;
    int64_t m_nLastNs;
    // Written on the reactor thread; the last one read under the lock.
    int64_t m_nFirstCpuNs = 0;
    int64_t m_nLastCpuNs = 0;
    std::atomic<bool> m_bLatency;
    std::vector<int64_t> m_ArrivalNs;
    std::vector<int64_t> m_ShareNs;
    std::vector<int64_t> m_ReadNs;
};

// One market-data API object with its callback object, ended with the object.
class CBenchClient {
public:
    CBenchClient(const std::string& flowPath, const std::vector<std::string>& instruments)
        : m_pApi(CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false)),
          m_Spi(m_pApi, instruments) {
        m_pApi->RegisterSpi(&m_Spi);
    }
    ~CBenchClient() { m_pApi->Release(); }
    void Start(const std::string& location) {
        std::string address = location;
        m_pApi->RegisterFront(&address[0]);
        m_pApi->Init();
    }
    CBenchSpi& Spi() { return m_Spi; }

private:
    CKestoQrvcMdApi* m_pApi;
    CBenchSpi m_Spi;
};

}  // namespace kesto_bench
