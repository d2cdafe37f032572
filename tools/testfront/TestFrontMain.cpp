// Runs the test front on its own until SIGINT or SIGTERM:
//   testfront [--tls <certificate> <key>] <port> [updateCount] [updatesPerSecond]
//   testfront --help
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "channelprotocol/ChannelProtocol.h"
#include "testfront/TestFront.h"

namespace {

// Serves both as the rate when none is given and as the figure printed in the usage text.
const int kDefaultUpdatesPerSecond = 10;
// Send-cache nodes kept ready per connection, as a client process keeps them.
const int kSendCacheNodes = 10;

// Takes a whole decimal number within minimum and maximum, and writes *value only on success.
// "80x" fails because text is left over, an empty text because no digit was read, and 70000 as a
// port because it exceeds 65535.
bool ParseNumber(const char* text, long long minimum, long long maximum, long long* value) {
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an older error
    // would otherwise look like a bad number.
    errno = 0;
    const long long parsed = strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < minimum || parsed > maximum) {
        return false;
    }
    *value = parsed;
    return true;
}

// The usage on out, and status.
int Usage(FILE* out, int status) {
    fprintf(
        out,
        "usage: testfront [--tls <certificate> <key>] <port> [updateCount] [updatesPerSecond]\n"
        "       testfront --help\n"
        "Serves market data on 127.0.0.1 until SIGINT or SIGTERM; takes any login.\n"
        "  --tls             serve ssl:// with this certificate and unencrypted key (PEM files, both given)\n"
        "  port              0 to 65535 (0: any free port, printed at start)\n"
        "  updateCount       market-data updates to make, 0 for no end (default 0)\n"
        "  updatesPerSecond  1 to 1000000 (default %d)\n"
        "  --help            this text\n"
        "Instruments:",
        kDefaultUpdatesPerSecond);
    // The loop's range reference binds to a member of the temporary options, which keeps the whole
    // temporary alive until the loop ends.
    for (const std::string& instrument : kesto_testfront::TTestFrontOptions().instruments) {
        fprintf(out, " %s", instrument.c_str());
    }
    fprintf(out, "; a subscription to any other is answered with ErrorID %d.\n",
            kesto_testfront::kErrorUnknownInstrument);
    return status;
}

// Empty when port can be listened on at 127.0.0.1 (0 always can), else the system's reason: the front's
// own listener would end the process without one.
std::string PortFault(int port) {
    if (port == 0) {
        return std::string();
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return strerror(errno);
    }
    const int on = 1;
    // Lets the bind succeed while old connections on the port are still in TIME_WAIT, as after a
    // quick restart.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The reason is taken before close, which may overwrite errno.
    const std::string fault = bound ? std::string() : strerror(errno);
    // The trial socket has to release the port, or the front's own listener could not bind it.
    close(fd);
    return fault;
}

}  // namespace

int main(int argc, char** argv) {
    kesto_testfront::TTestFrontOptions options;
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        return Usage(stdout, 0);
    }
    if (argc > 1 && strcmp(argv[1], "--tls") == 0) {
        if (argc < 4) {
            return Usage(stderr, 2);
        }
        // Two empty names would mean plain TCP to the front, so they are refused here instead of
        // quietly serving without TLS.
        if (argv[2][0] == '\0' || argv[3][0] == '\0') {
            fprintf(stderr, "testfront: --tls needs both a certificate file and a key file\n");
            return 2;
        }
        options.certificateFile = argv[2];
        options.keyFile = argv[3];
        // Shifts the arguments so that argv[1] is the port in both forms: "--tls c k 0" goes from
        // argc 5 to 2. With nothing after the key, argc becomes 1 and the check below prints the
        // usage.
        argv += 3;
        argc -= 3;
    }
    long long port = 0;
    long long count = 0;
    long long rate = kDefaultUpdatesPerSecond;
    // The argument count is tested first, so argv[1] is read only when it exists; omitted optional
    // numbers keep the defaults above. Bad usage ends with status 2, a failed start with 1.
    if (argc < 2 || argc > 4 || !ParseNumber(argv[1], 0, 65535, &port) ||
        (argc > 2 && !ParseNumber(argv[2], 0, INT64_MAX, &count)) ||
        (argc > 3 && !ParseNumber(argv[3], 1, 1000000, &rate))) {
        return Usage(stderr, 2);
    }
    const std::string portFault = PortFault(static_cast<int>(port));
    if (!portFault.empty()) {
        fprintf(stderr, "testfront: cannot listen on 127.0.0.1:%lld: %s\n", port, portFault.c_str());
        return 1;
    }

    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it, so this must stay ahead of the
    // front's construction and Start.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    dravo_vbn::SetSendCacheNodes(kSendCacheNodes);
    options.updatesPerSecond = static_cast<int>(rate);
    options.updateLimit = count;
    kesto_testfront::CTestFront front(options);
    // This front is new and the port is already in range, so a negative result here comes from the
    // TLS files.
    if (front.Start(static_cast<int>(port)) < 0) {
        fprintf(stderr, "testfront: cannot load the certificate %s with the key %s\n",
                options.certificateFile.c_str(), options.keyFile.c_str());
        return 1;
    }
    // Printed after Start because with port 0 the actual port is known only then.
    printf("testfront: listening on %s, market-data topic %d\n", front.GetLocation().c_str(),
           front.GetMarketDataTopic());
    // Output to a pipe or file is buffered, and the process now blocks in sigwait; without the
    // flush a script waiting for the port would see nothing.
    fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    // Stopped before the counters are read, so the reactor thread has ended and the totals printed
    // are final.
    front.Stop();
    const kesto_testfront::TTestFrontCounters counters = front.GetCounters();
    printf(
        "testfront: stopped; %lld connections, %lld logins, %lld market updates, %lld depth records sent "
        "(%lld "
        "full, %lld delta)\n",
        static_cast<long long>(counters.connectionsAccepted), static_cast<long long>(counters.loginsAccepted),
        static_cast<long long>(counters.updatesMade),
        static_cast<long long>(counters.fullRecordsSent + counters.deltaRecordsSent),
        static_cast<long long>(counters.fullRecordsSent), static_cast<long long>(counters.deltaRecordsSent));
    return 0;
}
