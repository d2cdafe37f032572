// The headline figures of the market-data interface over loopback TCP. A sender thread writes streams built
// before the clock starts, in large buffers, so that the figures are the library's and not the sender's:
// - for four stream shapes (full records and deltas, one and seven records per package): records per
//   second to OnRtnDepthMarketData, the rate of a plain recv loop over the same bytes from the same sender,
//   and their ratio;
// - at a fixed offered rate of 100,000 records per second: median and 99th percentile from the sender's
//   write to the callback, beside those from the sender's write to a plain recv loop's return; from the
//   moment the reactor thread could read the package's bytes (its readiness wait returning, or a later read
//   of the same notice beginning) to the callback, split into the read (the kernel's work, which the plain
//   loop does inside its own figure too: on loopback it includes the acknowledgement the read sends and the
//   sender's handling of it) and the library's own share, from the read's return to the callback. Each
//   client has a sender thread of its own, so that both keep to the pace; how far they fell behind it is
//   printed.
// - full records one per package over TLS: records per second to the callback beside a plain SSL_read loop
//   over the same bytes from the same sender.
// Every rate is the best and the median of kAttempts alternating runs of the API and the plain loop.
// The login, subscription and snapshots each connection starts with are recorded once from the test front.
//
//   bench_mdapi [records per shape]      (default 2000000)
//   KESTO_BENCH_CPUS=2,3 bench_mdapi     the sender thread on core 2, the API's threads and the plain loops
//                                        on core 3
// The instruction counts per record come from two modes run by bench/callgrind-per-record:
//   bench_mdapi --serve SHAPE RECORDS    the sender in a process of its own, for one client; prints
//                                        "port P records R" (R: whole blocks, about RECORDS)
//   bench_mdapi --receive PORT RECORDS   a client of the exported interface taking the handshake and
//                                        RECORDS records from it, then ending
// SHAPE: full1, full7, delta1 or delta7.
//
// The parts, by role: BenchSender (the sender and its streams, BenchStreams), BenchReceiver (the API's
// client), BenchRawBaseline (the plain loop) and BenchReport (the measurements and the table), on
// BenchSupport.
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchReceiver.h"
#include "BenchReport.h"
#include "BenchSender.h"
#include "BenchStreams.h"
#include "BenchSupport.h"
#include "init/LibraryInit.h"

namespace kesto_bench {

namespace {

const int64_t kDefaultRecords = 2000000;

// The sender of --serve: records the handshake, then serves it and about records records of the shape to
// one client, as soon as it connects; returns once the client closed.
bool Serve(const std::string& shape, int64_t records) {
    const bool full = shape.compare(0, 4, "full") == 0;
    const int perPackage = shape.back() == '7' ? 7 : 1;
    if ((shape != "full1" && shape != "full7" && shape != "delta1" && shape != "delta7") || records <= 0) {
        return Fail("--serve wants full1, full7, delta1 or delta7 and a record count");
    }
    CScratchDir scratch;
    THandshake handshake;
    if (!HasScratch(scratch) || !RecordHandshake(scratch.FlowPath("handshake"), &handshake)) {
        return false;
    }
    TStream block = MakeBlock(handshake, MakeAlternation(handshake), full, perPackage);
    const int64_t blocks = std::max<int64_t>(1, records / block.records);
    CSender sender(handshake.bytes, &block, blocks, LastNotificationSequence(handshake.bytes) + 1);
    sender.Go();
    printf("port %d records %lld\n", sender.GetPort(), static_cast<long long>(blocks * block.records));
    fflush(stdout);
    sender.Join();
    return true;
}

// The client of --receive: the snapshots of the handshake and then records records to the callback.
bool Receive(int port, int64_t records) {
    if (port <= 0 || records <= 0) {
        return Fail("--receive wants a port and a record count");
    }
    CScratchDir scratch;
    if (!HasScratch(scratch)) {
        return false;
    }
    std::vector<std::string> instruments;
    for (int i = 0; i < kInstruments; i++) {
        char id[16];
        snprintf(id, sizeof id, "bm%04d", i);
        instruments.push_back(id);
    }
    CBenchClient client(scratch.FlowPath("receive"), instruments);
    client.Spi().Expect(kInstruments + records, false);
    client.Start("tcp://127.0.0.1:" + std::to_string(port));
    if (client.Spi().WaitRecords() == 0) {
        return Fail("the records did not reach the callback");
    }
    return true;
}

}  // namespace

}  // namespace kesto_bench

int main(int argc, char** argv) {
    if (!kesto_bench::ReadPinning(&kesto_bench::g_Pinning)) {
        return 2;
    }
    pthread_getaffinity_np(pthread_self(), sizeof kesto_bench::g_StartCpus, &kesto_bench::g_StartCpus);
    // The TLS sender and the plain SSL_read loop write through the TLS library's own socket calls, which
    // raise SIGPIPE on a connection the other end has closed; the library leaves that to the program.
    signal(SIGPIPE, SIG_IGN);
    dravo_vbn::InitLibrary();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "--serve") {
        return kesto_bench::Serve(argv[2], strtoll(argv[3], nullptr, 10)) ? 0 : 1;
    }
    if (argc == 4 && mode == "--receive") {
        return kesto_bench::Receive(atoi(argv[2]), strtoll(argv[3], nullptr, 10)) ? 0 : 1;
    }
    int64_t records = kesto_bench::kDefaultRecords;
    if (argc > 2 || (argc == 2 && (records = strtoll(argv[1], nullptr, 10)) <= 0)) {
        fprintf(stderr,
                "usage: bench_mdapi [records per shape]\n"
                "       bench_mdapi --serve full1|full7|delta1|delta7 RECORDS\n"
                "       bench_mdapi --receive PORT RECORDS\n");
        return 2;
    }
    return kesto_bench::Run(records) ? 0 : 1;
}
