// The headline figures of the market-data interface, over loopback TCP, against the test front in this
// process:
// - records per second delivered to the application's OnRtnDepthMarketData for a burst of delta updates
//   from the live front, where the front's own pace may set the figure;
// - the same connection's recorded byte stream played back as fast as the socket takes it, once to the
//   API and once to a plain recv loop: the same bytes, so the gap between the two is the library's cost;
// - the latency from the front's package on the wire (as a relay in between receives it) to its callback,
//   one record at a time: median and 99th percentile.
//
//   bench_mdapi [records]      (default 200000)
#include <arpa/inet.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "init/LibraryInit.h"
#include "platform/Socket.h"
#include "qrvfield/QrvData.h"
#include "testfront/TestFront.h"

namespace {

typedef std::chrono::steady_clock TClock;

const int kWaitMs = 10000;
const int kLatencySamples = 2000;
const int kDefaultRecords = 200000;
// The instrument the latency records go to; the bursts go round it and the front's own four.
const char kLatencyInstrument[] = "lat0001";
// Fewer bytes from the front cannot be a package with a depth record (a keepalive, say).
const ssize_t kMinDepthPackage = 500;

double Seconds(TClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

bool Fail(const char* what) {
    fprintf(stderr, "bench_mdapi: %s\n", what);
    return false;
}

class CScratchDir {
public:
    CScratchDir() {
        char pattern[] = "/tmp/bench-mdapi-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_Path = made != nullptr ? made : "/tmp";
    }
    ~CScratchDir() { nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    std::string FlowPath(const char* name) const { return m_Path + "/" + name + "/"; }

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

    std::string m_Path;
};

int ConnectLoopback(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    dravo_vbn::SocketSetNoDelay(fd);
    return fd;
}

// A listener on 127.0.0.1 at a port the system chooses.
int ListenLoopback(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// The one connection to listener, or -1 once stop is set.
int AcceptOne(int listener, const std::atomic<bool>& stop) {
    pollfd waiting = {listener, POLLIN, 0};
    while (!stop) {
        if (poll(&waiting, 1, 10) > 0) {
            const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                dravo_vbn::SocketSetNoDelay(fd);
            }
            return fd;
        }
    }
    return -1;
}

bool SendAll(int fd, const char* data, size_t length) {
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

// A relay between one client and the front that keeps the front's bytes and when the front last sent a
// package that can hold a depth record.
class CRecordingRelay {
public:
    explicit CRecordingRelay(int frontPort)
        : m_nFrontPort(frontPort), m_nPort(0), m_bStop(false), m_LastFrontPackage(0) {
        m_Listener = ListenLoopback(&m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CRecordingRelay() {
        Finish();
        close(m_Listener);
    }
    std::string GetLocation() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    TClock::time_point LastFrontPackage() const {
        return TClock::time_point(TClock::duration(m_LastFrontPackage.load()));
    }
    // Ends the relay; every byte from the front it passed on.
    const std::string& Finish() {
        m_bStop = true;
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        return m_FrontBytes;
    }

private:
    void Run() {
        const int client = AcceptOne(m_Listener, m_bStop);
        const int front = client >= 0 ? ConnectLoopback(m_nFrontPort) : -1;
        std::vector<char> buffer(1 << 16);
        bool open = client >= 0 && front >= 0;
        while (open && !m_bStop) {
            pollfd ends[2] = {{client, POLLIN, 0}, {front, POLLIN, 0}};
            if (poll(ends, 2, 10) <= 0) {
                continue;
            }
            for (int i = 0; i < 2 && open; i++) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                    continue;
                }
                const ssize_t n = recv(ends[i].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (i == 1 && n >= kMinDepthPackage) {
                    m_LastFrontPackage = TClock::now().time_since_epoch().count();
                }
                if (i == 1) {
                    m_FrontBytes.append(buffer.data(), static_cast<size_t>(n));
                }
                open = SendAll(i == 0 ? front : client, buffer.data(), static_cast<size_t>(n));
            }
        }
        if (client >= 0) {
            close(client);
        }
        if (front >= 0) {
            close(front);
        }
    }

    int m_nFrontPort;
    int m_Listener;
    int m_nPort;
    std::atomic<bool> m_bStop;
    std::atomic<TClock::rep> m_LastFrontPackage;
    std::thread m_Thread;
    // Touched by the relay's thread only, until Finish.
    std::string m_FrontBytes;
};

// Plays a recorded front stream to the one client that connects, as fast as the socket takes it, and keeps
// the connection open (reading what the client says) until the object ends.
class CReplayFront {
public:
    explicit CReplayFront(const std::string& stream)
        : m_Stream(stream), m_nPort(0), m_bStop(false), m_Start(0) {
        m_Listener = ListenLoopback(&m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CReplayFront() {
        m_bStop = true;
        m_Thread.join();
        close(m_Listener);
    }
    int GetPort() const { return m_nPort; }
    std::string GetLocation() const { return "tcp://127.0.0.1:" + std::to_string(m_nPort); }
    // When the first byte was sent.
    TClock::time_point Start() const { return TClock::time_point(TClock::duration(m_Start.load())); }

private:
    void Run() {
        const int client = AcceptOne(m_Listener, m_bStop);
        if (client < 0) {
            return;
        }
        m_Start = TClock::now().time_since_epoch().count();
        SendAll(client, m_Stream.data(), m_Stream.size());
        std::vector<char> buffer(1 << 12);
        while (!m_bStop) {
            pollfd readable = {client, POLLIN, 0};
            if (poll(&readable, 1, 10) > 0 && recv(client, buffer.data(), buffer.size(), 0) <= 0) {
                break;
            }
        }
        close(client);
    }

    const std::string& m_Stream;
    int m_Listener;
    int m_nPort;
    std::atomic<bool> m_bStop;
    std::atomic<TClock::rep> m_Start;
    std::thread m_Thread;
};

// Logs in on connection, subscribes once logged in, and counts what arrives.
class CBenchSpi : public CKestoQrvcMdSpi {
public:
    CBenchSpi(CKestoQrvcMdApi* api, const std::vector<std::string>& instruments)
        : m_pApi(api),
          m_Instruments(instruments),
          m_nSubscribed(0),
          m_nRecords(0),
          m_nTarget(-1),
          m_nLatencySample(-1),
          m_bLoggedIn(false) {}
    virtual ~CBenchSpi() {}

    void OnFrontConnected() override {
        CKestoQrvcReqUserLoginField login;
        memset(&login, 0, sizeof login);
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "bench");
        strcpy(login.Password, "bench");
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
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        const TClock::time_point now = TClock::now();
        const int sample = m_nLatencySample.load(std::memory_order_relaxed);
        if (sample >= 0 && strcmp(depth->InstrumentID, kLatencyInstrument) == 0 &&
            static_cast<int>(depth->Turnover) == sample) {
            Notify([&] {
                m_LatencyArrival = now;
                m_nLatencySample = -1;
            });
            return;
        }
        const int64_t target = m_nTarget.load(std::memory_order_relaxed);
        const int64_t count = m_nRecords.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count == target) {
            Notify([&] { m_LastArrival = now; });
        } else if (target < 0) {
            // The snapshots of the subscription, waited for by WaitReady.
            Notify([] {});
        }
    }

    bool WaitReady(int snapshots) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [&] {
            return m_bLoggedIn && m_nSubscribed >= static_cast<int>(m_Instruments.size()) &&
                   m_nRecords.load() >= snapshots;
        });
    }
    // Counts records from now on, up to count.
    void ExpectRecords(int64_t count) {
        m_nRecords = 0;
        m_nTarget = count;
    }
    // The time the count-th arrived.
    bool WaitRecords(TClock::time_point* last) {
        std::unique_lock<std::mutex> guard(m_Lock);
        if (!m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                [&] { return m_nRecords.load() >= m_nTarget.load(); })) {
            return false;
        }
        *last = m_LastArrival;
        return true;
    }
    void ExpectLatencySample(int sample) { m_nLatencySample = sample; }
    bool WaitLatencySample(TClock::time_point* arrival) {
        std::unique_lock<std::mutex> guard(m_Lock);
        if (!m_Changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                                [&] { return m_nLatencySample < 0; })) {
            return false;
        }
        *arrival = m_LatencyArrival;
        return true;
    }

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
    std::atomic<int64_t> m_nRecords;
    std::atomic<int64_t> m_nTarget;
    std::atomic<int> m_nLatencySample;
    bool m_bLoggedIn;
    TClock::time_point m_LastArrival;
    TClock::time_point m_LatencyArrival;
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

// The burst from the live front through spi: records per second to the count-th callback.
bool LiveBurst(kesto_testfront::CTestFront* front, CBenchSpi* spi, int64_t records, double* seconds) {
    spi->ExpectRecords(records);
    const TClock::time_point start = TClock::now();
    front->PushUpdates(records);
    TClock::time_point last;
    if (!spi->WaitRecords(&last)) {
        return Fail("a burst did not reach the callback");
    }
    *seconds = Seconds(last - start);
    return true;
}

bool Run(int64_t records) {
    dravo_vbn::InitLibrary();
    CScratchDir scratch;
    kesto_testfront::TTestFrontOptions options;
    options.instruments.push_back(kLatencyInstrument);
    kesto_testfront::CTestFront front(options);
    const int port = front.Start(0);
    const std::vector<std::string>& instruments = options.instruments;
    const int snapshots = static_cast<int>(instruments.size());

    // Through the relay: the latency one record at a time, then a burst whose stream is kept for playing
    // back.
    std::vector<double> latencies;
    std::string stream;
    int64_t streamRecords = 0;
    {
        CRecordingRelay relay(port);
        {
            CBenchClient client(scratch.FlowPath("relayed"), instruments);
            CBenchSpi& spi = client.Spi();
            client.Start(relay.GetLocation());
            if (!spi.WaitReady(snapshots)) {
                return Fail("the API did not log in and subscribe through the relay");
            }
            CQRVMavoDepthMarketDataField record;
            for (int sample = 1; sample <= kLatencySamples; sample++) {
                if (!front.GetInstrumentRecord(kLatencyInstrument, &record)) {
                    return Fail("the latency instrument is missing");
                }
                record.Turnover = sample;
                spi.ExpectLatencySample(sample);
                front.PushRecord(record);
                TClock::time_point arrival;
                if (!spi.WaitLatencySample(&arrival)) {
                    return Fail("a latency record did not reach the callback");
                }
                latencies.push_back(1e6 * Seconds(arrival - relay.LastFrontPackage()));
            }
            double seconds = 0;
            if (!LiveBurst(&front, &spi, records, &seconds)) {
                return false;
            }
            streamRecords = snapshots + kLatencySamples + records;
        }
        stream = relay.Finish();
    }

    // Directly on the live front.
    double liveSeconds = 0;
    {
        CBenchClient client(scratch.FlowPath("live"), instruments);
        client.Start(front.GetLocation());
        if (!client.Spi().WaitReady(snapshots) || !LiveBurst(&front, &client.Spi(), records, &liveSeconds)) {
            return Fail("the API did not take the burst from the live front");
        }
    }
    front.Stop();

    // The recorded stream played back to the API: the login and subscription replies in it answer the
    // API's own requests.
    double replaySeconds = 0;
    {
        CReplayFront replay(stream);
        CBenchClient client(scratch.FlowPath("replay"), instruments);
        client.Spi().ExpectRecords(streamRecords);
        client.Start(replay.GetLocation());
        TClock::time_point last;
        if (!client.Spi().WaitRecords(&last)) {
            return Fail("the played-back stream did not reach the callback");
        }
        replaySeconds = Seconds(last - replay.Start());
    }

    // The same stream to a plain recv loop.
    double rawSeconds = 0;
    {
        CReplayFront replay(stream);
        const int fd = ConnectLoopback(replay.GetPort());
        std::vector<char> buffer(1 << 18);
        size_t received = 0;
        TClock::time_point last = TClock::now();
        while (fd >= 0 && received < stream.size()) {
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            received += static_cast<size_t>(n);
            last = TClock::now();
        }
        if (fd >= 0) {
            close(fd);
        }
        if (received < stream.size()) {
            return Fail("the played-back stream did not reach the plain socket");
        }
        rawSeconds = Seconds(last - replay.Start());
    }

    std::sort(latencies.begin(), latencies.end());
    const auto percentile = [&](double p) {
        return latencies[std::min(latencies.size() - 1,
                                  static_cast<size_t>(p * static_cast<double>(latencies.size())))];
    };
    const double bytesPerRecord = static_cast<double>(stream.size()) / static_cast<double>(streamRecords);
    printf("depth market data over loopback TCP, one record per package, %.0f bytes per record on the wire\n",
           bytesPerRecord);
    printf("  live test front to the callback   %10.0f records/s  (%lld delta records in %.3f s)\n",
           static_cast<double>(records) / liveSeconds, static_cast<long long>(records), liveSeconds);
    printf("  played back to the callback       %10.0f records/s  (%lld records, %.1f MB, in %.3f s)\n",
           static_cast<double>(streamRecords) / replaySeconds, static_cast<long long>(streamRecords),
           static_cast<double>(stream.size()) / 1e6, replaySeconds);
    printf("  played back to a plain recv loop  %10.0f records/s  (the same bytes in %.3f s)\n",
           static_cast<double>(streamRecords) / rawSeconds, rawSeconds);
    printf("latency from the front's package on the wire to its callback, %d records one at a time\n",
           kLatencySamples);
    printf("  median %.1f us, 99th percentile %.1f us  (one relay hop on loopback included)\n",
           percentile(0.5), percentile(0.99));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t records = kDefaultRecords;
    if (argc > 2 || (argc == 2 && (records = strtoll(argv[1], nullptr, 10)) <= 0)) {
        fprintf(stderr, "usage: bench_mdapi [records]\n");
        return 2;
    }
    return Run(records) ? 0 : 1;
}
