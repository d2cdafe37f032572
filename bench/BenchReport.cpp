/*
 * Measures the API against a plain read loop and prints the figures as a table. Run records a
 * handshake once, builds a block of records for a stream shape and has MeasureShape replay it
 * several times to both readers in turn, with a fresh sender for each run. The plain TCP shapes
 * come first, then one shape over TLS, and last the latency run, in which both readers take a
 * paced stream at the same time. A failed step returns false and ends the report there.
 */
#include "BenchReport.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchRawBaseline.h"
#include "BenchReceiver.h"
#include "BenchSender.h"
#include "BenchStreams.h"
#include "BenchSupport.h"
#include "sslnetwork/SslNetworkFactory.h"
#include "sslnetwork/TestPki.h"

namespace kesto_bench {

namespace {

const int kAttempts = 5;

// The TLS ends of the TLS shape: a sender's server context, a client context for the plain SSL_read
// loop, and the API's certificate files, all from a throw-away CA.
class CTlsEnds {
public:
    CTlsEnds() : m_pServer(SSL_CTX_new(TLS_server_method())), m_pClient(SSL_CTX_new(TLS_client_method())) {}
    ~CTlsEnds() {
        SSL_CTX_free(m_pServer);
        SSL_CTX_free(m_pClient);
    }
    CTlsEnds(const CTlsEnds&) = delete;
    CTlsEnds& operator=(const CTlsEnds&) = delete;

    // Loads the sender's certificate and registers the API's with the library, as an application would.
    // The sender offers the cheapest strong suite, so that its encryption limits the rates less.
    bool Load() {
        if (m_pServer == nullptr || m_pClient == nullptr ||
            SSL_CTX_set_ciphersuites(m_pServer, "TLS_AES_128_GCM_SHA256") != 1 ||
            SSL_CTX_use_certificate_file(m_pServer, m_Pki.Path("server.pem").c_str(), SSL_FILETYPE_PEM) !=
                1 ||
            SSL_CTX_use_PrivateKey_file(m_pServer, m_Pki.Path("server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
            return Fail("the TLS sender's certificate did not load");
        }
        if (dravo_vbn::GetSslNetworkFactory()->RegisterCertificate(false, m_Pki.Path("client.pem").c_str(),
                                                                   m_Pki.Path("client.key").c_str(),
                                                                   m_Pki.Path("ca.pem").c_str(), "") != 0) {
            return Fail("the API's certificate files did not load");
        }
        return true;
    }
    SSL_CTX* Server() const { return m_pServer; }
    SSL_CTX* Client() const { return m_pClient; }

private:
    dravo_vbn::test::CTestPki m_Pki;
    SSL_CTX* m_pServer;
    SSL_CTX* m_pClient;
};

// Transport of a shape: plain TCP, or TLS with its two contexts.
struct TTransport {
    SSL_CTX* server = nullptr;
    SSL_CTX* plainClient = nullptr;
};

struct TRates {
    double best = 0;
    double median = 0;
};

// Takes a copy because it sorts. The list must not be empty, as back() of an empty vector is
// undefined. Rates 3, 5, 4, 1, 2 give best 5 and, at index 5 / 2 = 2, median 3.
TRates BestAndMedian(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    TRates figures;
    figures.best = rates.back();
    figures.median = rates[rates.size() / 2];
    return figures;
}

struct TShapeResult {
    TRates api;
    TRates raw;
    // Of each attempt's pair of runs.
    TRates ratio;
    // Processor time of the reactor thread per record, the least of the attempts.
    double cpuNsPerRecord = 0;
};

// kAttempts alternating runs each of the API and the plain socket; the best shows what the code can do
// (other work on the machine only ever slows a run down), the median how far runs swing.
bool MeasureShape(const CScratchDir& scratch, const THandshake& handshake, TStream* block, int64_t blocks,
                  const std::string& name, const TTransport& transport, TShapeResult* result) {
    const DWORD firstSequenceNo = LastNotificationSequence(handshake.bytes) + 1;
    const int64_t records = blocks * block->records;
    std::vector<double> apiRates;
    std::vector<double> rawRates;
    std::vector<double> ratios;
    for (int attempt = 0; attempt < kAttempts; attempt++) {
        {
            // At the end of this inner block the client goes first, then the sender joins its
            // thread. The plain run's sender must not overlap with this one, since both write
            // sequence numbers into the same block.
            CSender sender(handshake.bytes, block, blocks, firstSequenceNo, 1, transport.server);
            CBenchClient client(scratch.FlowPath(name + "-" + std::to_string(attempt)),
                                handshake.instruments);
            client.Start(sender.GetLocation());
            if (!client.Spi().WaitReady()) {
                return Fail("the API did not take the handshake");
            }
            // Expect resets the counters the callback raises, so it belongs after WaitReady, when
            // the snapshots are in, and before Go, after which stream records may arrive.
            client.Spi().Expect(records, false);
            sender.Go();
            const int64_t last = client.Spi().WaitRecords();
            if (last == 0) {
                return Fail("the stream did not reach the callback");
            }
            // Records per second from nanoseconds: 1,000,000 records in 500,000,000 ns make
            // 2,000,000 per second. The clock starts just before the sender's first write and
            // stops in the callback of the last record.
            const double rate =
                static_cast<double>(records) * 1e9 / static_cast<double>(last - sender.StartNs());
            // CpuNs starts in the callback of the first record, so its span covers one record
            // fewer than were sent.
            const double cpu = static_cast<double>(client.Spi().CpuNs()) / static_cast<double>(records - 1);
            apiRates.push_back(rate);
            result->cpuNsPerRecord = attempt == 0 ? cpu : std::min(result->cpuNsPerRecord, cpu);
        }
        CSender sender(handshake.bytes, block, blocks, firstSequenceNo, 1, transport.server);
        int64_t last = 0;
        // Go is called once the whole handshake has been read; the sender holds the stream back
        // until then, so no read mixes the two. The last read's time is what stays in last.
        if (!RawReceive(
                sender.GetPort(), handshake.bytes, block->bytes.size() * static_cast<size_t>(blocks),
                [&] { sender.Go(); }, [&](int64_t now, size_t) { last = now; }, transport.plainClient)) {
            return Fail("the stream did not reach the plain socket");
        }
        rawRates.push_back(static_cast<double>(records) * 1e9 / static_cast<double>(last - sender.StartNs()));
        ratios.push_back(apiRates.back() / rawRates.back());
    }
    result->api = BestAndMedian(apiRates);
    result->raw = BestAndMedian(rawRates);
    result->ratio = BestAndMedian(ratios);
    return true;
}

struct TLatency {
    double median = 0;
    double p99 = 0;
};

// Sorts its own copy and picks by index: of 1000 samples the median is index 500 and the 99th
// percentile index 990. The list must hold at least one sample, or size() - 1 wraps around.
TLatency Percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double p) {
        return samples[std::min(samples.size() - 1,
                                static_cast<size_t>(p * static_cast<double>(samples.size())))];
    };
    TLatency latency;
    latency.median = at(0.5);
    latency.p99 = at(0.99);
    return latency;
}

// In microseconds. api and raw run from the sender's write to arrival, readable is read plus share
// for the same record, and lag holds the write delays of both connections.
struct TLatencyFigures {
    TLatency api;
    TLatency raw;
    TLatency readable;
    TLatency read;
    TLatency share;
    TLatency lag;
};

// The API and a plain socket take the same paced stream from one sender at the same time, so that both
// meet the same conditions on the machine.
bool MeasureLatency(const CScratchDir& scratch, const THandshake& handshake, TLatencyFigures* figures) {
    const DWORD firstSequenceNo = LastNotificationSequence(handshake.bytes) + 1;
    TStream stream = MakeLatencyStream(handshake, firstSequenceNo);
    // The plain reader turns byte counts into record counts with this, which needs packages of
    // equal length; MakeLatencyStream puts one record of the same kind into each.
    const size_t packageSize = stream.bytes.size() / stream.sequenceOffsets.size();
    // The API connects first, the plain socket once the API has taken the handshake.
    const int kApiClient = 0;
    const int kRawClient = 1;
    // Zero blocks selects the paced stream. With two clients expected, the sender looks at Go only
    // after both have connected and been sent the handshake.
    CSender sender(handshake.bytes, &stream, 0, firstSequenceNo, 2);
    CBenchClient client(scratch.FlowPath("latency"), handshake.instruments);
    client.Start(sender.GetLocation());
    if (!client.Spi().WaitReady()) {
        return Fail("the API did not take the handshake");
    }
    client.Spi().Expect(kLatencyRecords, true);
    std::atomic<bool> rawReady(false);
    bool rawComplete = false;
    std::vector<int64_t> rawArrivalNs(kLatencyRecords, 0);
    // The thread works on local variables by reference, so nothing between here and the join may
    // return; a thread destroyed while still joinable would also end the program.
    std::thread rawReader([&] {
        // Beside the API's thread, not on its core.
        PinThisThread(-1);
        size_t complete = 0;
        rawComplete = RawReceive(
            sender.GetPort(), handshake.bytes, stream.bytes.size(), [&] { rawReady = true; },
            [&](int64_t now, size_t bytes) {
                // One read may finish several packages or end inside one. With packages of 300
                // bytes, totals of 200 and then 700 give 0 and then 2 complete ones, so records 0
                // and 1 both get the second read's time.
                for (; complete < bytes / packageSize; complete++) {
                    rawArrivalNs[complete] = now;
                }
            });
        // Set again for a connection that failed before the handshake was complete, so the wait
        // below does not run to its limit.
        rawReady = true;
    });
    for (int waited = 0; waited < kWaitMs && !rawReady; waited++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sender.Go();
    // Kept in a variable rather than returned on at once, because the reader has to be joined
    // first. rawComplete and rawArrivalNs are not atomic and may be read only after that join.
    const bool apiComplete = client.Spi().WaitRecords() != 0;
    rawReader.join();
    if (!apiComplete || !rawComplete) {
        return Fail("the latency records did not reach the callback and the plain socket");
    }
    std::vector<double> apiSamples;
    std::vector<double> rawSamples;
    std::vector<double> readableSamples;
    std::vector<double> readSamples;
    std::vector<double> shareSamples;
    std::vector<double> lagSamples;
    const auto us = [](int64_t ns) { return 1e-3 * static_cast<double>(ns); };
    for (size_t i = 0; i < kLatencyRecords; i++) {
        const int64_t share = client.Spi().ShareNs()[i];
        const int64_t read = client.Spi().ReadNs()[i];
        apiSamples.push_back(us(client.Spi().ArrivalNs()[i] - sender.WriteNs(kApiClient)[i]));
        rawSamples.push_back(us(rawArrivalNs[i] - sender.WriteNs(kRawClient)[i]));
        // The percentiles are taken of these sums, record by record, so the printed figure need
        // not equal the sum of the two printed parts.
        readableSamples.push_back(us(read + share));
        readSamples.push_back(us(read));
        shareSamples.push_back(us(share));
        const int64_t due = sender.StartNs() + static_cast<int64_t>(i) * kLatencyIntervalNs;
        for (int k : {kApiClient, kRawClient}) {
            lagSamples.push_back(us(sender.WriteNs(k)[i] - due));
        }
    }
    figures->api = Percentiles(apiSamples);
    figures->raw = Percentiles(rawSamples);
    figures->readable = Percentiles(readableSamples);
    figures->read = Percentiles(readSamples);
    figures->share = Percentiles(shareSamples);
    figures->lag = Percentiles(lagSamples);
    return true;
}

// Makes one of the four bulk shapes.
TStream MakeShape(const THandshake& handshake, const TAlternation& alternation, bool full, int perPackage,
                  std::string* name) {
    char text[64];
    snprintf(text, sizeof text, "%s, %d per package", full ? "full" : "delta", perPackage);
    *name = text;
    return MakeBlock(handshake, alternation, full, perPackage);
}

bool PrintShape(const CScratchDir& scratch, const THandshake& handshake, TStream* block, int64_t records,
                const std::string& name, const TTransport& transport) {
    // Whole blocks, at least one: 1,000,000 records asked for with a block of 1400 give 714
    // blocks, that is 999,600 records.
    const int64_t blocks = std::max<int64_t>(1, records / block->records);
    TShapeResult result;
    std::string flows = name;
    std::replace_if(
        flows.begin(), flows.end(), [](char c) { return c == ' ' || c == ','; }, '-');
    if (!MeasureShape(scratch, handshake, block, blocks, flows, transport, &result)) {
        return false;
    }
    // The best ratio divides the two best rates, which may come from different attempts; the
    // median one is taken of the ratios within attempts. A best rate of 2,000,000 per second
    // prints as 500 ns per record.
    printf("  %-27s %9.0f %9.0f %9.0f %9.0f %6.2f %6.2f %9.1f %9.1f\n", name.c_str(), result.api.best,
           result.api.median, result.raw.best, result.raw.median, result.api.best / result.raw.best,
           result.ratio.median, 1e9 / result.api.best, result.cpuNsPerRecord);
    fflush(stdout);
    return true;
}

}  // namespace

bool Run(int64_t records) {
    CScratchDir scratch;
    THandshake handshake;
    if (!HasScratch(scratch) || !RecordHandshake(scratch.FlowPath("handshake"), &handshake)) {
        return false;
    }
    // The plain loops of MeasureShape run on this thread, so they share the core meant for the
    // API. On Linux a new thread starts with its creator's affinity; the sender and the latency
    // reader make their own pinning call.
    PinThisThread(g_Pinning.api);
    const TAlternation alternation = MakeAlternation(handshake);
    char pinned[64] = "not pinned";
    if (g_Pinning.api >= 0) {
        snprintf(pinned, sizeof pinned, "sender on core %d, API on core %d", g_Pinning.sender, g_Pinning.api);
    }
    printf(
        "depth market data over loopback from a sender thread, %d instruments, %u cores, %s, %d runs each\n",
        kInstruments, std::thread::hardware_concurrency(), pinned, kAttempts);
    printf("  %-27s %19s %19s %13s %9s %9s\n", "", "to callback/s", "plain loop/s", "ratio", "ns/record",
           "reactor");
    printf("  %-27s %9s %9s %9s %9s %6s %6s %9s %9s\n", "stream", "best", "median", "best", "median", "best",
           "median", "(best)", "cpu ns");
    for (const bool full : {true, false}) {
        for (const int perPackage : {1, 7}) {
            std::string name;
            TStream block = MakeShape(handshake, alternation, full, perPackage, &name);
            if (!PrintShape(scratch, handshake, &block, records, name, TTransport())) {
                return false;
            }
        }
    }
    CTlsEnds tls;
    if (!tls.Load()) {
        return false;
    }
    TTransport overTls;
    overTls.server = tls.Server();
    overTls.plainClient = tls.Client();
    std::string name;
    TStream block = MakeShape(handshake, alternation, true, 1, &name);
    if (!PrintShape(scratch, handshake, &block, records, name + ", TLS", overTls)) {
        return false;
    }
    TLatencyFigures figures;
    if (!MeasureLatency(scratch, handshake, &figures)) {
        return false;
    }
    printf("latency at %.0f records/s, full records one per package, %d records (us)\n",
           1e9 / static_cast<double>(kLatencyIntervalNs), kLatencyRecords);
    const struct {
        const char* name;
        const TLatency& figure;
    } lines[] = {
        {"sender's write to the callback", figures.api},
        {"sender's write to a plain recv return", figures.raw},
        {"readable to callback", figures.readable},
        {"  of which the read (kernel)", figures.read},
        {"  library's share (read return to callback)", figures.share},
        {"sender's writes behind their schedule", figures.lag},
    };
    for (const auto& line : lines) {
        printf("  %-44s median %7.1f  p99 %7.1f\n", line.name, line.figure.median, line.figure.p99);
    }
    return true;
}

}  // namespace kesto_bench
