// The shared library in host processes that end or change while its objects run: a process that exits
// without Release, one that unloads the library under a running object, and one that forks with an object
// connected. Exits and unloads run in processes of their own (this program started again with a scenario),
// so that each one ends the way an application's does and its status and sanitizer output can be read.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "support/ChildProcess.h"
#include "support/ConnectionWatch.h"
#include "support/LoginRecord.h"
#include "support/LoopbackPeer.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "support/WriteLine.h"
#include "testfront/TestFront.h"

namespace {

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may take long for.
const int kWaitMs = 20000;
const char kChildFlag[] = "--process-life-scenario";

typedef CKestoQrvcMdApi* (*TCreate)(const char*, bool, bool);

// The context an application made of its own, kept for the whole run as an application keeps it.
SSL_CTX* g_ApplicationContext = nullptr;

// The library as an application opens a plug-in; the handle is kept so a scenario can close it.
struct TLibrary {
    void* handle = nullptr;
    TCreate create = nullptr;
};

TLibrary OpenLibrary() {
    TLibrary library;
    library.handle = dlopen(KESTO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
    if (library.handle != nullptr) {
        library.create =
            reinterpret_cast<TCreate>(dlsym(library.handle, "_ZN15CKestoQrvcMdApi15CreateQrvcMdApiEPKcbb"));
    }
    return library;
}

// A UDP socket on loopback that takes datagrams and never answers; the client binds the port above the
// front's, so both are chosen free.
class CSilentUdpFront {
public:
    CSilentUdpFront() : m_fd(-1), m_port(0) {
        for (int attempt = 0; attempt < 20 && m_port == 0; attempt++) {
            const int fd = Bound(0);
            const int port = PortOf(fd);
            const int above = port > 0 && port < 65534 ? Bound(port + 1) : -1;
            if (above >= 0) {
                close(above);
                m_fd = fd;
                m_port = port;
            } else {
                close(fd);
            }
        }
    }
    ~CSilentUdpFront() { close(m_fd); }
    CSilentUdpFront(const CSilentUdpFront&) = delete;
    CSilentUdpFront& operator=(const CSilentUdpFront&) = delete;

    int Port() const { return m_port; }

private:
    static int Bound(int port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        close(fd);
        return -1;
    }
    static int PortOf(int fd) {
        sockaddr_in address = {};
        socklen_t length = sizeof address;
        return fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0
                   ? ntohs(address.sin_port)
                   : 0;
    }

    int m_fd;
    int m_port;
};

std::string Address(const char* channel, int port) {
    return std::string(channel) + "://127.0.0.1:" + std::to_string(port);
}

// Scenario "exit": objects on every channel asked for, started, and main returning its status within a few
// milliseconds, without Release, while their threads connect. Front sockets that refuse keep each
// thread busy connecting (and, over TLS, making its context) just then. tlsFirst: what the application
// did with the TLS library before it opened the library ("none", "init": initialised it, "context": made
// a context of its own), so that the TLS library's own exit clean-up is in place.
int ExitWithRunningObjects(const std::string& flowDir, const std::string& tlsFirst, int tls, int tcp, int udp,
                           int delayUs, int status) {
    if (tlsFirst == "init") {
        OPENSSL_init_ssl(0, nullptr);
    } else if (tlsFirst == "context") {
        g_ApplicationContext = SSL_CTX_new(TLS_client_method());
    }
    TLibrary library = OpenLibrary();
    if (library.create == nullptr) {
        fprintf(stderr, "cannot open the library: %s\n", dlerror());
        return 100;
    }
    dravo_vbn::test::CLoopbackPort refusing(false);
    CSilentUdpFront silent;
    std::vector<std::string> fronts;
    fronts.insert(fronts.end(), tls, Address("ssl", refusing.Port()));
    fronts.insert(fronts.end(), tcp, Address("tcp", refusing.Port()));
    fronts.insert(fronts.end(), udp, Address("udp", silent.Port()));
    for (size_t i = 0; i < fronts.size(); i++) {
        CKestoQrvcMdApi* api =
            library.create((flowDir + "o" + std::to_string(i) + "/").c_str(), false, false);
        api->RegisterFront(&fronts[i][0]);
        api->Init();
    }
    usleep(static_cast<useconds_t>(delayUs));
    return status;
}

// Logs in as soon as it connects, subscribes to the front's instruments once logged in, and counts the
// market data that follows.
class CReceivingSpi : public dravo_vbn::test::CConnectionWatch {
public:
    explicit CReceivingSpi(CKestoQrvcMdApi* api) : m_pApi(api), m_nRecords(0) {}

    void OnFrontConnected() override {
        CConnectionWatch::OnFrontConnected();
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("exit", "exit");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* reply, CKestoQrvcRspInfoField* info, int requestId,
                        bool last) override {
        CConnectionWatch::OnRspUserLogin(reply, info, requestId, last);
        char first[] = "kt2501", second[] = "kt2502", third[] = "kt2503", fourth[] = "kt2504";
        char* ids[] = {first, second, third, fourth};
        m_pApi->SubscribeMarketData(ids, 4);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField*) override { ++m_nRecords; }

    int Records() const { return m_nRecords; }

private:
    CKestoQrvcMdApi* const m_pApi;
    std::atomic<int> m_nRecords;
};

// Scenario "receive": objects receiving market data from the front at front, and main returning its
// status, without Release, delayUs after every one of them has received some, while they decode more.
int ExitWhileReceiving(const std::string& flowDir, const std::string& front, int objects, int delayUs,
                       int status) {
    TLibrary library = OpenLibrary();
    if (library.create == nullptr) {
        fprintf(stderr, "cannot open the library: %s\n", dlerror());
        return 100;
    }
    std::string address = front;
    // Left to the exit with the objects, whose threads call them until the end.
    std::vector<CReceivingSpi*> spis;
    for (int i = 0; i < objects; i++) {
        CKestoQrvcMdApi* api =
            library.create((flowDir + "o" + std::to_string(i) + "/").c_str(), false, false);
        spis.push_back(new CReceivingSpi(api));
        api->RegisterSpi(spis.back());
        api->RegisterFront(&address[0]);
        api->Init();
    }
    // Six objects at the front's full rate, four processes at once, load a small machine heavily.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    for (CReceivingSpi* spi : spis) {
        while (spi->Records() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // What each object saw tells a starved process from a front that stopped sending.
                fprintf(stderr, "no market data\n");
                for (size_t i = 0; i < spis.size(); i++) {
                    fprintf(stderr, "object %zu: %s, records %d\n", i, spis[i]->Tally().c_str(),
                            spis[i]->Records());
                }
                return 103;
            }
            usleep(1000);
        }
    }
    usleep(static_cast<useconds_t>(delayUs));
    return status;
}

// Scenario "unload": one object started on a refusing front, then the library closed, with the object
// released before or still running; the process goes on long enough for a thread in unmapped code to
// fault, then ends with status 0.
int UnloadLibrary(const std::string& flowDir, bool release) {
    TLibrary library = OpenLibrary();
    if (library.create == nullptr) {
        fprintf(stderr, "cannot open the library: %s\n", dlerror());
        return 100;
    }
    dravo_vbn::test::CLoopbackPort refusing(false);
    std::string front = Address("tcp", refusing.Port());
    CKestoQrvcMdApi* api = library.create(flowDir.c_str(), false, false);
    api->RegisterFront(&front[0]);
    api->Init();
    usleep(20000);
    if (release) {
        api->Release();
    }
    if (dlclose(library.handle) != 0) {
        fprintf(stderr, "dlclose: %s\n", dlerror());
        return 101;
    }
    usleep(300000);
    return 0;
}

int RunScenario(int argc, char** argv) {
    const std::string scenario = argc > 2 ? argv[2] : "";
    if (scenario == "exit" && argc == 10) {
        return ExitWithRunningObjects(argv[3], argv[4], atoi(argv[5]), atoi(argv[6]), atoi(argv[7]),
                                      atoi(argv[8]), atoi(argv[9]));
    }
    if (scenario == "receive" && argc == 8) {
        return ExitWhileReceiving(argv[3], argv[4], atoi(argv[5]), atoi(argv[6]), atoi(argv[7]));
    }
    if (scenario == "unload" && argc == 5) {
        return UnloadLibrary(argv[3], strcmp(argv[4], "released") == 0);
    }
    fprintf(stderr, "unknown scenario\n");
    return 102;
}

// This program started again on one scenario, its standard output dropped and its standard error kept.
class CScenarioProcess : public dravo_vbn::test::CChildProcess {
public:
    CScenarioProcess(const std::vector<std::string>& arguments, int timeoutMs)
        : CChildProcess("/proc/self/exe", WithChildFlag(arguments), timeoutMs), m_errorFd(-1) {
        int error[2];
        if (pipe2(error, O_CLOEXEC) != 0) {
            return;
        }
        Open(STDOUT_FILENO, "/dev/null", O_WRONLY);
        Give(error[1], STDERR_FILENO);
        Start();
        close(error[1]);
        m_errorFd = error[0];
    }
    ~CScenarioProcess() { close(m_errorFd); }

    // How the process ended and what it wrote to standard error.
    std::string Finish() {
        const std::string errors = dravo_vbn::test::ReadToEnd(m_errorFd, MsLeft());
        close(m_errorFd);
        m_errorFd = -1;
        const std::string end = End();
        return errors.empty() ? end : end + "\n" + errors;
    }

private:
    static std::vector<std::string> WithChildFlag(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {kChildFlag};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    int m_errorFd;
};

// One start of this program on a scenario, and how it must end.
struct TRun {
    std::vector<std::string> arguments;
    std::string expected;
    // From the start to the end, the load of the sanitized library included: a hang catcher, for a
    // sanitized build on a loaded two-core machine, where one run takes up to 20 s.
    int timeoutMs = 60000;
};

// How many runs did not end as expected, and the first such end.
struct TRunTally {
    int failed = 0;
    std::string first;
};

// Starts the runs a few at a time, each batch together, as busy hosts start processes.
TRunTally RunAll(const std::vector<TRun>& runs) {
    const size_t kAtOnce = 4;
    TRunTally tally;
    for (size_t next = 0; next < runs.size();) {
        const size_t first = next;
        std::vector<std::unique_ptr<CScenarioProcess>> batch;
        for (; next < runs.size() && batch.size() < kAtOnce; next++) {
            batch.emplace_back(new CScenarioProcess(runs[next].arguments, runs[next].timeoutMs));
        }
        for (size_t i = 0; i < batch.size(); i++) {
            const std::string end = batch[i]->Finish();
            if (end != runs[first + i].expected && tally.failed++ == 0) {
                tally.first = end;
            }
        }
    }
    return tally;
}

// One case's runs are runs of parts: this case makes part part of them, every parts-th run from it on, so
// that each part spreads over the whole time after Init and fits the test's time.
struct TExitCase {
    std::string name;
    const char* tlsFirst;
    int tls;
    int tcp;
    int udp;
    int runs;
    int part;
    int parts;
};

void PrintTo(const TExitCase& exitCase, std::ostream* out) {
    *out << exitCase.name;
}

class ExitWithRunningObjectsTest : public testing::TestWithParam<TExitCase> {};

// Returning from main runs the process's exit handlers and destructors while the objects' threads still
// connect: the process must end with main's status and nothing else, every time.
TEST_P(ExitWithRunningObjectsTest, EndsWithTheStatusOfMain) {
    const TExitCase& exitCase = GetParam();
    dravo_vbn::test::CScratchDir scratch;
    std::vector<TRun> runs;
    for (int run = exitCase.part; run < exitCase.runs; run += exitCase.parts) {
        // Exits spread over the first five milliseconds after Init, where the threads start connecting;
        // statuses alternate, so that each is told apart from a fixed one.
        const int delayUs = run * 5000 / exitCase.runs;
        const int status = 3 + run % 2;
        runs.push_back({{"exit", scratch.FlowPath("r" + std::to_string(run)), exitCase.tlsFirst,
                         std::to_string(exitCase.tls), std::to_string(exitCase.tcp),
                         std::to_string(exitCase.udp), std::to_string(delayUs), std::to_string(status)},
                        "exit " + std::to_string(status)});
    }
    const TRunTally tally = RunAll(runs);
    EXPECT_EQ(0, tally.failed) << "of " << runs.size() << " runs; the first: " << tally.first;
}

// A case of many runs of eight TLS objects each is made in parts of eight runs, two batches each.
std::vector<TExitCase> ExitCases() {
    std::vector<TExitCase> cases = {TExitCase{"TlsAndTcp", "none", 6, 2, 0, 12, 0, 1},
                                    TExitCase{"TcpAndUdp", "none", 0, 4, 4, 8, 0, 1}};
    const int kParts = 5;
    for (int part = 0; part < kParts; part++) {
        const std::string of = "_Part" + std::to_string(part + 1) + "Of" + std::to_string(kParts);
        cases.push_back({"TlsAfterTheApplicationInitialisedIt" + of, "init", 8, 0, 0, 40, part, kParts});
        cases.push_back({"TlsAfterTheApplicationMadeAContext" + of, "context", 8, 0, 0, 40, part, kParts});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Channels, ExitWithRunningObjectsTest, testing::ValuesIn(ExitCases()),
                         [](const testing::TestParamInfo<TExitCase>& info) { return info.param.name; });

// Returning from main while several objects decode market data at the front's full rate: the process
// ends with main's status, whatever the exit-time clean-up meets their threads reading.
TEST(ProcessLifeTest, ExitWhileObjectsReceiveEndsWithTheStatusOfMain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the front at full rate and four receiving processes outrun a ThreadSanitizer build";
#endif
    kesto_testfront::TTestFrontOptions options;
    options.updatesPerSecond = 100000;
    kesto_testfront::CTestFront front(options);
    ASSERT_GT(front.Start(0), 0);
    dravo_vbn::test::CScratchDir scratch;
    std::vector<TRun> runs;
    const int kRuns = 20;
    for (int run = 0; run < kRuns; run++) {
        const int status = 3 + run % 2;
        runs.push_back({{"receive", scratch.FlowPath("r" + std::to_string(run)), front.GetLocation(), "6",
                         std::to_string(run * 5000 / kRuns), std::to_string(status)},
                        "exit " + std::to_string(status),
                        60000});
    }
    const TRunTally tally = RunAll(runs);
    const kesto_testfront::TTestFrontCounters counters = front.GetCounters();
    EXPECT_EQ(0, tally.failed) << "of " << runs.size() << " runs; the first: " << tally.first
                               << "; the front: accepted " << counters.connectionsAccepted << ", closed "
                               << counters.connectionsClosed << ", logins " << counters.loginsAccepted
                               << ", updates " << counters.updatesMade;
}

// Unloading the library while an object still runs must not unmap the code its thread runs; with every
// object released, unloading stays as clean as ever.
TEST(ProcessLifeTest, ClosingTheLibraryUnderARunningObjectLeavesTheProcessRunning) {
    dravo_vbn::test::CScratchDir scratch;
    const TRunTally running = RunAll({{{"unload", scratch.FlowPath("running"), "running"}, "exit 0"}});
    EXPECT_EQ(0, running.failed) << "object running: " << running.first;
    const TRunTally released = RunAll({{{"unload", scratch.FlowPath("released"), "released"}, "exit 0"}});
    EXPECT_EQ(0, released.failed) << "object released: " << released.first;
}

// What a forked child gets from the parent's object, as one line per step: the results of the requests
// and of Join, then "released" once Release has returned. Written to fd as each step is done, so that a
// step that never returns shows where.
void DriveInheritedObject(CKestoQrvcMdApi* api, int fd) {
    char id[] = "ktchild";
    char* ids[] = {id};
    CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("child", "child");
    CKestoQrvcUserLogoutField logout;
    memset(&logout, 0, sizeof logout);
    const std::string requests = "subscribe " + std::to_string(api->SubscribeMarketData(ids, 1)) +
                                 ", unsubscribe " + std::to_string(api->UnSubscribeMarketData(ids, 1)) +
                                 ", login " + std::to_string(api->ReqUserLogin(&login, 1)) + ", logout " +
                                 std::to_string(api->ReqUserLogout(&logout, 2));
    dravo_vbn::test::WriteLine(fd, requests);
    dravo_vbn::test::WriteLine(fd, "join " + std::to_string(api->Join()));
    api->Release();
    dravo_vbn::test::WriteLine(fd, "released");
}

// An application that forks with an object connected: the object stays the parent's. In the child its
// requests are refused and Release returns at once, leaving the connection to the parent; the parent's
// Release ends the connection for the front although the child still holds its descriptor.
TEST(ProcessLifeTest, AForkedChildLeavesTheParentsObjectToTheParent) {
    TLibrary library = OpenLibrary();
    ASSERT_NE(nullptr, library.create) << dlerror();
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort front(true);
    CKestoQrvcMdApi* api = library.create(scratch.FlowPath().c_str(), false, false);
    ASSERT_NE(nullptr, api);
    dravo_vbn::test::CConnectionWatch spi;
    api->RegisterSpi(&spi);
    std::string address = front.Location();
    api->RegisterFront(&address[0]);
    api->Init();
    const int connection = front.Accept(kWaitMs);
    ASSERT_GE(connection, 0);
    ASSERT_TRUE(spi.WaitConnected());

    int report[2];
    int hold[2];
    ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(hold, O_CLOEXEC));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        close(hold[1]);
        DriveInheritedObject(api, report[1]);
        // Holds the inherited descriptors until the parent is done.
        char end;
        while (read(hold[0], &end, 1) > 0) {
        }
        _exit(0);
    }
    close(report[1]);
    close(hold[0]);
    EXPECT_EQ("subscribe -1, unsubscribe -1, login -1, logout -1\njoin 1\nreleased\n",
              dravo_vbn::test::ReadUntil(report[0], "released\n", kWaitMs));

    // The connection is still the parent's: its subscription reaches the front.
    char id[] = "ktparent";
    char* ids[] = {id};
    EXPECT_EQ(0, api->SubscribeMarketData(ids, 1));
    EXPECT_NE(std::string::npos, dravo_vbn::test::ReadUntil(connection, id, kWaitMs).find(id));
    api->Release();
    // Whatever else was sent before, the front then reads the end of the connection.
    pollfd p = {connection, POLLIN, 0};
    char buffer[4096];
    ssize_t n = 1;
    while (n > 0 && poll(&p, 1, kWaitMs) == 1) {
        n = recv(connection, buffer, sizeof buffer, 0);
    }
    EXPECT_EQ(0, n) << "the front did not see the connection end";

    close(hold[1]);
    close(report[0]);
    close(connection);
    EXPECT_EQ("exit 0", dravo_vbn::test::AwaitEnd(child, kWaitMs)) << "the child did not end well";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], kChildFlag) == 0) {
        return RunScenario(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
