// Runs the test front on its own until SIGINT or SIGTERM:
//   testfront [--tls <certificate> <key>] <port> [updateCount] [updatesPerSecond]
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "channelprotocol/ChannelProtocol.h"
#include "testfront/TestFront.h"

namespace {

const int kDefaultUpdatesPerSecond = 10;
// Send-cache nodes kept ready per connection, as a client process keeps them.
const int kSendCacheNodes = 10;

bool ParseNumber(const char* text, long long minimum, long long maximum, long long* value) {
    char* end = nullptr;
    errno = 0;
    const long long parsed = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > maximum) {
        return false;
    }
    *value = parsed;
    return true;
}

int Usage() {
    fprintf(stderr,
            "usage: testfront [--tls <certificate> <key>] <port> [updateCount] [updatesPerSecond]\n"
            "  --tls             serve ssl:// with this certificate and unencrypted key (PEM files)\n"
            "  port              0 to 65535 (0: any free port, printed at start)\n"
            "  updateCount       market-data updates to make, 0 for no end (default 0)\n"
            "  updatesPerSecond  1 to 1000000 (default %d)\n",
            kDefaultUpdatesPerSecond);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    kesto_testfront::TTestFrontOptions options;
    if (argc > 1 && strcmp(argv[1], "--tls") == 0) {
        if (argc < 4) {
            return Usage();
        }
        options.certificateFile = argv[2];
        options.keyFile = argv[3];
        argv += 3;
        argc -= 3;
    }
    long long port = 0;
    long long count = 0;
    long long rate = kDefaultUpdatesPerSecond;
    if (argc < 2 || argc > 4 || !ParseNumber(argv[1], 0, 65535, &port) ||
        (argc > 2 && !ParseNumber(argv[2], 0, INT64_MAX, &count)) ||
        (argc > 3 && !ParseNumber(argv[3], 1, 1000000, &rate))) {
        return Usage();
    }

    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    dravo_vbn::SetSendCacheNodes(kSendCacheNodes);
    options.updatesPerSecond = static_cast<int>(rate);
    options.updateLimit = count;
    kesto_testfront::CTestFront front(options);
    if (front.Start(static_cast<int>(port)) < 0) {
        fprintf(stderr, "testfront: cannot load the certificate %s with the key %s\n",
                options.certificateFile.c_str(), options.keyFile.c_str());
        return 1;
    }
    printf("testfront: listening on %s, market-data topic %d\n", front.GetLocation().c_str(),
           front.GetMarketDataTopic());
    fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    front.Stop();
    const kesto_testfront::TTestFrontCounters counters = front.GetCounters();
    printf(
        "testfront: stopped; %lld connections, %lld logins, %lld updates, %lld full and %lld delta records "
        "sent\n",
        static_cast<long long>(counters.connectionsAccepted), static_cast<long long>(counters.loginsAccepted),
        static_cast<long long>(counters.updatesMade), static_cast<long long>(counters.fullRecordsSent),
        static_cast<long long>(counters.deltaRecordsSent));
    return 0;
}
