// Host processes whose exit meets a thread of the library that does not come back: a callback that waits
// for the exiting thread (a full queue, a lock, a condition), a name look-up that does not answer, and two
// threads that call exit at the same moment. Each runs in a process of its own (this program started again
// with a scenario), so that it ends the way an application does and its status and lines can be read.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "LocalEncrypt.h"
#include "support/Await.h"
#include "support/ChildProcess.h"
#include "support/LoginRecord.h"
#include "support/ReadToEnd.h"
#include "support/ScratchDir.h"
#include "testfront/TestFront.h"

namespace {

const char kChildFlag[] = "--exit-held-up-scenario";
// How long a scenario waits for something that only a hang would keep from coming.
const int kEventMs = 45000;

// While set, every name look-up of the process hangs for far longer than any test waits.
std::atomic<bool> g_bLookUpsHang(false);
std::atomic<bool> g_bLookUpEntered(false);

}  // namespace

// Takes the place of the C library's look-up for the shared library too: the program exports it.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const struct addrinfo* hints,
                                                                  struct addrinfo** results) {
    typedef int (*TLookUp)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const TLookUp real = reinterpret_cast<TLookUp>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (g_bLookUpsHang.load()) {
        g_bLookUpEntered = true;
        for (int second = 0; second < 600; second++) {
            sleep(1);
        }
    }
    return real(node, service, hints, results);
}

namespace {

// How long the one connect a scenario asks for keeps its thread at work inside the library: longer than
// the exit's wait for a callback, far shorter than its bound for such a thread.
const int kConnectStallMs = 5500;
std::atomic<bool> g_bNextConnectStalls(false);
std::atomic<bool> g_bConnectStalls(false);
std::atomic<bool> g_bApplicationCleanedUp(false);

}  // namespace

// Stands for a system call of the library's own work that takes its time: the program exports it, so the
// shared library's connect comes here.
extern "C" __attribute__((visibility("default"))) int connect(int fd, const struct sockaddr* address,
                                                              socklen_t length) {
    typedef int (*TConnect)(int, const struct sockaddr*, socklen_t);
    static const TConnect real = reinterpret_cast<TConnect>(dlsym(RTLD_NEXT, "connect"));
    if (g_bNextConnectStalls.exchange(false)) {
        g_bConnectStalls = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConnectStallMs));
        if (g_bApplicationCleanedUp) {
            static const char kLine[] = "the library's work went on after the application's clean-up\n";
            (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
        }
    }
    return real(fd, address, length);
}

namespace {

// While set, every TLS handshake of the process stays inside the TLS library for far longer than any test
// waits, as a call that never returns would.
std::atomic<bool> g_bHandshakesHang(false);
std::atomic<bool> g_bHandshakeEntered(false);

}  // namespace

// The shared library's handshake step comes here: the program exports it.
extern "C" __attribute__((visibility("default"))) int SSL_connect(struct ssl_st* connection) {
    typedef int (*THandshake)(struct ssl_st*);
    static const THandshake real = reinterpret_cast<THandshake>(dlsym(RTLD_NEXT, "SSL_connect"));
    if (g_bHandshakesHang.load()) {
        g_bHandshakeEntered = true;
        for (int second = 0; second < 600; second++) {
            sleep(1);
        }
    }
    return real(connection);
}

namespace {

// Logs in as soon as it connects, subscribes to the front's instruments once logged in, and hands each
// record to onRecord.
class CStreamingSpi : public CKestoQrvcMdSpi {
public:
    CStreamingSpi(CKestoQrvcMdApi* api, std::function<void()> onRecord)
        : m_pApi(api), m_OnRecord(std::move(onRecord)) {}

    void OnFrontConnected() override {
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("exit", "exit");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField*, int, bool) override {
        char first[] = "kt2501", second[] = "kt2502";
        char* ids[] = {first, second};
        m_pApi->SubscribeMarketData(ids, 2);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField*) override {
        ++m_nRecords;
        m_OnRecord();
    }

    std::atomic<int> m_nRecords{0};

private:
    CKestoQrvcMdApi* const m_pApi;
    const std::function<void()> m_OnRecord;
};

// Left to the exit, as an application leaves them: neither the objects nor their callback objects go.
CStreamingSpi* StartStreaming(const std::string& flowPath, const std::string& front,
                              std::function<void()> onRecord) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
    CStreamingSpi* spi = new CStreamingSpi(api, std::move(onRecord));
    std::string address = front;
    api->RegisterSpi(spi);
    api->RegisterFront(&address[0]);
    api->Init();
    return spi;
}

bool AwaitEvent(const std::function<bool()>& done) {
    return dravo_vbn::test::Await(kEventMs, 1, done);
}

const char kExitBegins[] = "exit begins at ";

// Said just before the scenario's exit begins, on the monotonic clock that every process of the machine
// shares, so that the test can tell how long the exit took.
void SayExitBegins() {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    const std::string line = kExitBegins + std::to_string(ms) + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

// A queue of eight places shared by a producer callback and main, made on the heap as applications make
// theirs.
struct TBoundedQueue {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<int> items;
    // A producer found no room and waits: seen under the lock, it is inside the wait until the next Pop.
    bool pusherWaits = false;

    void Push() {
        std::unique_lock<std::mutex> guard(lock);
        pusherWaits = items.size() >= 8;
        changed.wait(guard, [&] { return items.size() < 8; });
        items.push_back(0);
        changed.notify_all();
    }
    void Pop() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return !items.empty(); });
        items.pop_front();
        // Only a producer that finds the queue full after the last Pop waits for good.
        pusherWaits = false;
        changed.notify_all();
    }
    bool PusherWaits() {
        std::lock_guard<std::mutex> guard(lock);
        return pusherWaits;
    }
};

// The callback feeds the queue; main takes some, stops taking, and once the callback waits for room ends
// with status, by returning or by exit.
int QueueFull(const std::string& flowPath, const std::string& front, bool callExit, int status) {
    TBoundedQueue* queue = new TBoundedQueue;
    StartStreaming(flowPath, front, [queue] { queue->Push(); });
    for (int i = 0; i < 20; i++) {
        queue->Pop();
    }
    if (!AwaitEvent([&] { return queue->PusherWaits(); })) {
        return 103;
    }
    SayExitBegins();
    if (callExit) {
        exit(status);
    }
    return status;
}

// A lock the application's callback passes through; only one other thread takes it, so a callback that finds
// it taken waits for that thread.
struct TWatchedLock {
    std::mutex lock;
    std::atomic<int> blocked{0};

    void PassThrough() {
        if (!lock.try_lock()) {
            ++blocked;
            lock.lock();
        }
        lock.unlock();
    }
};

// The callback takes a lock that main holds when it calls exit.
int LockHeldByMain(const std::string& flowPath, const std::string& front, int status) {
    TWatchedLock* lock = new TWatchedLock;
    CStreamingSpi* spi = StartStreaming(flowPath, front, [lock] { lock->PassThrough(); });
    if (!AwaitEvent([&] { return spi->m_nRecords > 0; })) {
        return 103;
    }
    lock->lock.lock();
    if (!AwaitEvent([&] { return lock->blocked > 0; })) {
        return 104;
    }
    SayExitBegins();
    exit(status);
}

// The callback waits for a permit that main gives once per record; main gives twenty and returns.
int ConditionSignalledByMain(const std::string& flowPath, const std::string& front, int status) {
    struct TPermits {
        std::mutex lock;
        std::condition_variable given;
        int permits = 0;
        int waiting = 0;
    };
    TPermits* permits = new TPermits;
    StartStreaming(flowPath, front, [permits] {
        std::unique_lock<std::mutex> guard(permits->lock);
        permits->waiting++;
        permits->given.wait(guard, [&] { return permits->permits > 0; });
        permits->waiting--;
        permits->permits--;
    });
    for (int i = 0; i < 20; i++) {
        std::lock_guard<std::mutex> guard(permits->lock);
        permits->permits++;
        permits->given.notify_all();
    }
    if (!AwaitEvent([&] {
            std::lock_guard<std::mutex> guard(permits->lock);
            return permits->permits == 0 && permits->waiting > 0;
        })) {
        return 103;
    }
    SayExitBegins();
    return status;
}

// One object's callback calls exit holding the application's lock while the other object's callback waits
// for that lock; main waits meanwhile.
int ExitFromACallbackHoldingALock(const std::string& flowPath, const std::string& front, int status) {
    TWatchedLock* lock = new TWatchedLock;
    // Streaming before the other takes the lock: a callback that holds the lock stops its connection's
    // reading, and the front then holds back every update, a first record of the waiting object's included.
    CStreamingSpi* waiting = StartStreaming(flowPath + "waiting/", front, [lock] { lock->PassThrough(); });
    if (!AwaitEvent([&] { return waiting->m_nRecords > 0; })) {
        return 103;
    }
    std::atomic<int>* records = new std::atomic<int>(0);
    StartStreaming(flowPath + "exiting/", front, [lock, records, status] {
        if (++*records != 10) {
            return;
        }
        lock->lock.lock();
        if (!AwaitEvent([&] { return lock->blocked > 0; })) {
            exit(104);
        }
        SayExitBegins();
        exit(status);
    });
    sleep(600);
    return 105;
}

// main calls exit while the object's thread is inside a name look-up that does not answer.
int ExitDuringALookUp(const std::string& flowPath, int status) {
    g_bLookUpsHang = true;
    // Only IPv6 addresses are looked up.
    StartStreaming(flowPath, "tcp://::1:1", [] {});
    if (!AwaitEvent([] { return g_bLookUpEntered.load(); })) {
        return 103;
    }
    SayExitBegins();
    exit(status);
}

// main calls exit while the object's thread is at work inside the library, in a connect that takes its time;
// the application's clean-up (as an OPENSSL_cleanup would be), registered before Init, runs once the
// library's exit work is done.
int ExitDuringTheLibrarysWork(const std::string& flowPath, const std::string& front, int status) {
    atexit([] { g_bApplicationCleanedUp = true; });
    g_bNextConnectStalls = true;
    StartStreaming(flowPath, front, [] {});
    if (!AwaitEvent([] { return g_bConnectStalls.load(); })) {
        return 103;
    }
    exit(status);
}

// main calls exit while the object's thread is held inside the TLS library, in a handshake that does not
// return; the application cleans the TLS library up in an exit handler of its own (as OPENSSL_cleanup),
// registered after the library's handlers (run before them, "first") or between the gate's, registered at
// the load, and the exit's stop, registered at Init ("between"), or not at all ("none").
int ExitWithAThreadHeldInsideTheTlsLibrary(const std::string& flowPath, const std::string& front, int status,
                                           const std::string& cleanUp) {
    if (cleanUp == "between") {
        atexit([] { OPENSSL_cleanup(); });
    }
    g_bHandshakesHang = true;
    StartStreaming(flowPath, "ssl" + front.substr(front.find(':')), [] {});
    if (!AwaitEvent([] { return g_bHandshakeEntered.load(); })) {
        return 103;
    }
    if (cleanUp == "first") {
        atexit([] { OPENSSL_cleanup(); });
    }
    SayExitBegins();
    exit(status);
}

// Stands for a log that flushes as the process ends.
struct TSlowStatic {
    int ms;
    ~TSlowStatic() { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
TSlowStatic g_Statics[] = {{0}, {0}, {20}, {0}};

// Once set, each object's callbacks take their time, as a callback that writes to a slow disk does.
std::atomic<bool> g_bCallbacksTakeTheirTime(false);
std::atomic<bool> g_bACallbackTakesItsTime(false);

// main and workers call exit with statuses of their own at about the same moment, objects streaming. A
// callback under way keeps the first exit in the library's work for a while, so that the others call exit
// while it is there on a machine however busy; that is the moment the library answers for.
int ExitsAtOnce(const std::string& flowPath, const std::string& front, int objects, int workers) {
    // One after the other: the runs of a batch start together, and the front's backlog holds only a few
    // connections it has not accepted yet.
    for (int i = 0; i < objects; i++) {
        CStreamingSpi* spi = StartStreaming(flowPath + std::to_string(i) + "/", front, [] {
            if (g_bCallbacksTakeTheirTime) {
                g_bACallbackTakesItsTime = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
        });
        if (!AwaitEvent([&] { return spi->m_nRecords > 0; })) {
            return 103;
        }
    }
    g_bCallbacksTakeTheirTime = true;
    if (!AwaitEvent([] { return g_bACallbackTakesItsTime.load(); })) {
        return 104;
    }
    std::atomic<int> ready(0);
    for (int worker = 0; worker < workers; worker++) {
        std::thread([&ready, worker] {
            ++ready;
            while (ready.load() >= 0) {
                if (ready.load() == 1000) {
                    exit(20 + worker);
                }
            }
        }).detach();
    }
    while (ready.load() != workers) {
    }
    ready = 1000;
    exit(1);
}

// The safe shape of an application that ends with an object running: a log and a callback object, both
// made before Init, the callback object with containers of its own; one callback takes its time (a slow
// write, which waits for nothing of main's) while main returns, then updates the object's members.
void WriteLine(const char* line) {
    (void)!write(STDERR_FILENO, line, strlen(line));
}

// Stands for a log that flushes as the process ends, made before the callback object and so destroyed after.
TSlowStatic g_SlowLog = {0};

std::atomic<int> g_nSlowCallbackMs(0);
std::atomic<bool> g_bMainEnds(false);
std::atomic<bool> g_bSlowCallbackBegan(false);
std::atomic<bool> g_bSlowCallbackBack(false);
std::atomic<bool> g_bSlowSpiDestroyed(false);

class CSlowCallbackSpi : public CKestoQrvcMdSpi {
public:
    ~CSlowCallbackSpi() {
        g_bSlowSpiDestroyed = true;
        if (g_bSlowCallbackBegan && !g_bSlowCallbackBack) {
            WriteLine("the callback object was destroyed while its callback was under way\n");
        }
    }

    void OnFrontConnected() override {
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("exit", "exit");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField*, CKestoQrvcRspInfoField*, int, bool) override {
        char first[] = "kt2501", second[] = "kt2502";
        char* ids[] = {first, second};
        m_pApi->SubscribeMarketData(ids, 2);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        if (g_bSlowSpiDestroyed) {
            WriteLine("a callback came into the destroyed callback object\n");
        }
        if (g_bMainEnds && !g_bSlowCallbackBegan.exchange(true)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(g_nSlowCallbackMs.load()));
            g_bSlowCallbackBack = true;
        }
        m_Volumes.push_back(depth->Volume);
        m_ByInstrument[std::string(depth->InstrumentID,
                                   strnlen(depth->InstrumentID, sizeof depth->InstrumentID))]++;
        ++m_nRecords;
    }

    CKestoQrvcMdApi* m_pApi = nullptr;
    std::atomic<int> m_nRecords{0};

private:
    std::vector<int> m_Volumes;
    std::map<std::string, int> m_ByInstrument;
};

CSlowCallbackSpi g_SlowSpi;

// main returns while a callback takes callbackMs; beforeTheEnd is main's last work before it lets the
// callback begin.
int SlowCallback(const std::string& flowPath, const std::string& front, int callbackMs,
                 const std::function<void()>& beforeTheEnd = nullptr) {
    g_nSlowCallbackMs = callbackMs;
    g_SlowLog.ms = 500;
    g_SlowSpi.m_pApi = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
    std::string address = front;
    g_SlowSpi.m_pApi->RegisterSpi(&g_SlowSpi);
    g_SlowSpi.m_pApi->RegisterFront(&address[0]);
    g_SlowSpi.m_pApi->Init();
    if (!AwaitEvent([] { return g_SlowSpi.m_nRecords > 0; })) {
        return 103;
    }
    if (beforeTheEnd) {
        beforeTheEnd();
    }
    g_bMainEnds = true;
    if (!AwaitEvent([] { return g_bSlowCallbackBegan.load(); })) {
        return 104;
    }
    return 0;
}

// As SlowCallback, but main cleans the TLS library up as it ends, two seconds before it returns (its own
// shutdown work in between), once a helper has used it.
int SlowCallbackAfterTheCleanUp(const std::string& flowPath, const std::string& front, int callbackMs) {
    return SlowCallback(flowPath, front, callbackMs, [] {
        char hash[65];
        encodeSha256("exit", "exit", hash, sizeof hash);
        OPENSSL_cleanup();
        std::this_thread::sleep_for(std::chrono::seconds(2));
    });
}

// main returns while a callback takes callbackMs, and another thread releases the object once the exit has
// begun to stop it: Release waits for the exit's stop, which waits for the callback.
std::thread* g_pReleasingThread = nullptr;

int SlowCallbackReleasedDuringTheExit(const std::string& flowPath, const std::string& front, int callbackMs) {
    const int status = SlowCallback(flowPath, front, callbackMs);
    // Kept where a leak check finds it: the process ends under it.
    g_pReleasingThread = new std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_SlowSpi.m_pApi->Release();
        WriteLine(g_bSlowCallbackBack ? "Release returned\n"
                                      : "Release returned while its callback was under way\n");
        // The process ends under it.
        std::this_thread::sleep_for(std::chrono::seconds(60));
    });
    return status;
}

// Releases an object as the process's statics go, as an application's holder of it does; made before Init.
struct TReleasedAtExit {
    CKestoQrvcMdApi* api = nullptr;
    ~TReleasedAtExit() {
        if (api != nullptr) {
            api->Release();
            WriteLine("Release returned\n");
        }
    }
};
TReleasedAtExit g_ReleasedAtExit;

// As QueueFull, main returning, and the object released by a static's destructor once exit gave it up.
int QueueFullReleasedAtExit(const std::string& flowPath, const std::string& front, int status) {
    TBoundedQueue* queue = new TBoundedQueue;
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
    CStreamingSpi* spi = new CStreamingSpi(api, [queue] { queue->Push(); });
    std::string address = front;
    api->RegisterSpi(spi);
    api->RegisterFront(&address[0]);
    g_ReleasedAtExit.api = api;
    api->Init();
    for (int i = 0; i < 20; i++) {
        queue->Pop();
    }
    if (!AwaitEvent([&] { return queue->PusherWaits(); })) {
        return 103;
    }
    SayExitBegins();
    return status;
}

// A callback calls exit, no other object running: its own loop is the exiting thread's, and nothing else
// holds the exit up.
int ExitFromACallback(const std::string& flowPath, const std::string& front, int status) {
    std::atomic<int>* records = new std::atomic<int>(0);
    StartStreaming(flowPath, front, [records, status] {
        if (++*records == 10) {
            exit(status);
        }
    });
    sleep(600);
    return 105;
}

// Forks a child as the process exits, after the library's exit handler has stopped the objects; the child
// goes on with its copy of the exit, the library's later exit work included, and must end with the
// status the exit was given rather than wait for the parent's exiting thread, which it does not have.
void ForkAsTheProcessExits() {
    const pid_t child = fork();
    if (child == 0) {
        return;
    }
    const std::string end = child > 0 ? dravo_vbn::test::AwaitEnd(child, 20000) : "no child";
    const std::string line = "the child forked at exit ended: " + end + "\n";
    WriteLine(line.c_str());
}

int ForkAtExit(const std::string& flowPath, const std::string& front, int status) {
    // Registered before Init, so it runs after the library's exit handler.
    atexit(ForkAsTheProcessExits);
    CStreamingSpi* spi = StartStreaming(flowPath, front, [] {});
    if (!AwaitEvent([&] { return spi->m_nRecords > 0; })) {
        return 103;
    }
    return status;
}

int RunScenario(int argc, char** argv) {
    const std::string scenario = argc > 2 ? argv[2] : "";
    const std::string flowPath = argc > 3 ? argv[3] : "";
    const std::string front = argc > 4 ? argv[4] : "";
    const int status = argc > 5 ? atoi(argv[5]) : 0;
    if (scenario == "queue-return") {
        return QueueFull(flowPath, front, false, status);
    }
    if (scenario == "queue-exit") {
        return QueueFull(flowPath, front, true, status);
    }
    if (scenario == "lock") {
        return LockHeldByMain(flowPath, front, status);
    }
    if (scenario == "condition") {
        return ConditionSignalledByMain(flowPath, front, status);
    }
    if (scenario == "callback-exit") {
        return ExitFromACallbackHoldingALock(flowPath, front, status);
    }
    if (scenario == "library-work") {
        return ExitDuringTheLibrarysWork(flowPath, front, status);
    }
    if (scenario == "tls-held" && argc > 6) {
        return ExitWithAThreadHeldInsideTheTlsLibrary(flowPath, front, status, argv[6]);
    }
    if (scenario == "look-up") {
        return ExitDuringALookUp(flowPath, status);
    }
    if (scenario == "slow-callback") {
        return SlowCallback(flowPath, front, status);
    }
    if (scenario == "slow-callback-clean-up") {
        return SlowCallbackAfterTheCleanUp(flowPath, front, status);
    }
    if (scenario == "slow-callback-release") {
        return SlowCallbackReleasedDuringTheExit(flowPath, front, status);
    }
    if (scenario == "queue-release") {
        return QueueFullReleasedAtExit(flowPath, front, status);
    }
    if (scenario == "fork-at-exit") {
        return ForkAtExit(flowPath, front, status);
    }
    if (scenario == "callback-exit-alone") {
        return ExitFromACallback(flowPath, front, status);
    }
    if (scenario == "exits-at-once" && argc > 6) {
        return ExitsAtOnce(flowPath, front, atoi(argv[5]), atoi(argv[6]));
    }
    fprintf(stderr, "unknown scenario\n");
    return 102;
}

// This program started again on one scenario, with its standard output and error read together.
class CScenarioProcess : public dravo_vbn::test::CChildProcess {
public:
    CScenarioProcess(const std::vector<std::string>& arguments, int timeoutMs)
        : CChildProcess("/proc/self/exe", WithChildFlag(arguments), timeoutMs), m_OutputFd(-1) {
        int output[2];
        if (pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        Give(output[1], STDOUT_FILENO);
        Give(output[1], STDERR_FILENO);
        Start();
        close(output[1]);
        m_OutputFd = output[0];
    }
    ~CScenarioProcess() {
        if (m_OutputFd >= 0) {
            close(m_OutputFd);
        }
    }

    // How the process ended; output gets what it wrote.
    std::string Finish(std::string* output) {
        // Closed by the read: the number may soon be another descriptor of this process.
        *output = dravo_vbn::test::ReadToEnd(m_OutputFd, MsLeft());
        m_OutputFd = -1;
        return End();
    }

private:
    static std::vector<std::string> WithChildFlag(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {kChildFlag};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    int m_OutputFd;
};

// Bounded for a hang only: a sanitized process loads, logs in and streams first.
const int kScenarioMs = 60000;

// One front for each run that is under way at a time: a front holds back every update while one of its
// connections does not read, as a run's connection does once its callback waits, and a run must not hold
// up another. Enough updates for every scenario within a second, and few enough for a sanitized front on a
// busy machine.
class CScenarioFronts {
public:
    explicit CScenarioFronts(int count) {
        kesto_testfront::TTestFrontOptions options;
        options.updatesPerSecond = 200;
        for (int i = 0; i < count; i++) {
            m_Fronts.emplace_back(new kesto_testfront::CTestFront(options));
            m_bStarted = m_bStarted && m_Fronts.back()->Start(0) > 0;
        }
    }
    bool Started() const { return m_bStarted; }
    std::string Location(size_t run) const { return m_Fronts[run % m_Fronts.size()]->GetLocation(); }

private:
    std::vector<std::unique_ptr<kesto_testfront::CTestFront>> m_Fronts;
    bool m_bStarted = true;
};

// How long exit waits for a callback under way before it gives the callback up, as the header says.
const int kCallbackBoundMs = 4000;
// What a loaded machine adds to an exit and to a sanitized process's end, on top of the bound and the
// second the exit may take past it: far less than the ten seconds more of a wait for a thread inside the
// library.
const int kLoadedMachineMs = 4000;

// How long after its line "exit begins at" the process of output ended at endedAt; -1 without the line.
long long ExitTookMs(const std::string& output, std::chrono::steady_clock::time_point endedAt) {
    const size_t at = output.find(kExitBegins);
    if (at == std::string::npos) {
        return -1;
    }
    const long long began = atoll(output.c_str() + at + strlen(kExitBegins));
    return std::chrono::duration_cast<std::chrono::milliseconds>(endedAt.time_since_epoch()).count() - began;
}

struct THeldUpCase {
    const char* name;
    const char* scenario;
    // The flow path of the object exit cannot stop, under the run's own.
    const char* heldUpObject;
    // A line the run says as well, if any.
    const char* alsoSaid;
};

void PrintTo(const THeldUpCase& heldUp, std::ostream* out) {
    *out << heldUp.name;
}

class ExitHeldUpTest : public testing::TestWithParam<THeldUpCase> {};

// Exit waits its bound for the callback under way, then goes on without it: the process ends with the
// exiting thread's status within the bound and a second, and says in a line which object it could not stop
// and for how long it waited.
TEST_P(ExitHeldUpTest, EndsWithTheStatusOfTheExitWithinTheBoundAndNamesTheObject) {
    const THeldUpCase& heldUp = GetParam();
    const int kRuns = 3;
    CScenarioFronts fronts(kRuns);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    std::vector<std::unique_ptr<CScenarioProcess>> runs;
    std::vector<std::string> flowPaths;
    for (int run = 0; run < kRuns; run++) {
        flowPaths.push_back(scratch.FlowPath("r" + std::to_string(run)));
        runs.emplace_back(new CScenarioProcess(
            {heldUp.scenario, flowPaths.back(), fronts.Location(run), std::to_string(3 + run)}, kScenarioMs));
    }
    int failed = 0;
    std::string first;
    long long longestMs = 0;
    for (int run = 0; run < kRuns; run++) {
        std::string output;
        const std::string end = runs[run]->Finish(&output);
        // The runs end at about the same time, and one read after another may only be later than its end.
        const long long tookMs = ExitTookMs(output, std::chrono::steady_clock::now());
        longestMs = std::max(longestMs, tookMs);
        const std::string line = "exit went on without stopping the thread";
        const std::string object = "flow path [" + flowPaths[run] + heldUp.heldUpObject + "]";
        const size_t at = output.find(line);
        const bool named = at != std::string::npos && output.find(object, at) != std::string::npos &&
                           output.find("had not returned within 4 seconds", at) != std::string::npos;
        const bool alsoSaid = heldUp.alsoSaid == nullptr || output.find(heldUp.alsoSaid) != std::string::npos;
        const bool inTime = tookMs >= 0 && tookMs < kCallbackBoundMs + 1000 + kLoadedMachineMs;
        if ((end != "exit " + std::to_string(3 + run) || !named || !alsoSaid || !inTime) && failed++ == 0) {
            first = end + " after " + std::to_string(tookMs) + " ms\n" + output;
        }
    }
    EXPECT_EQ(0, failed) << "of " << kRuns << " runs; the first: " << first;
    RecordProperty("longest_exit_ms", std::to_string(longestMs));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ExitHeldUpTest,
    testing::Values(
        THeldUpCase{"ReturnFromMainWithTheCallbackPushingIntoAFullQueue", "queue-return", "", nullptr},
        THeldUpCase{"ExitFromMainWithTheCallbackPushingIntoAFullQueue", "queue-exit", "", nullptr},
        THeldUpCase{"ExitFromMainHoldingTheCallbacksLock", "lock", "", nullptr},
        THeldUpCase{"ReturnFromMainWithTheCallbackWaitingOnACondition", "condition", "", nullptr},
        THeldUpCase{"ExitFromACallbackHoldingTheLockAnotherCallbackWaitsFor", "callback-exit", "waiting/",
                    nullptr},
        THeldUpCase{"ExitWhileTheObjectsThreadIsInANameLookUp", "look-up", "", nullptr},
        // Release of an object exit gave up returns at once: its thread is held in the callback for good.
        THeldUpCase{"ReleaseByAStaticOfTheObjectGivenUp", "queue-release", "", "Release returned"}),
    [](const testing::TestParamInfo<THeldUpCase>& info) { return info.param.name; });

class ExitWaitsForASlowCallbackTest : public testing::TestWithParam<int> {};

// A callback that takes a second or two at exit (a slow write) is back before any static made before Init
// goes: the callback object, its containers and the log made before it.
TEST_P(ExitWaitsForASlowCallbackTest, BeforeTheStaticsMadeBeforeInitAreDestroyed) {
    const int callbackMs = GetParam();
    const int kRuns = 2;
    CScenarioFronts fronts(kRuns);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    std::vector<std::unique_ptr<CScenarioProcess>> runs;
    for (int run = 0; run < kRuns; run++) {
        runs.emplace_back(new CScenarioProcess({"slow-callback", scratch.FlowPath("r" + std::to_string(run)),
                                                fronts.Location(run), std::to_string(callbackMs)},
                                               kScenarioMs));
    }
    for (int run = 0; run < kRuns; run++) {
        std::string output;
        const std::string end = runs[run]->Finish(&output);
        EXPECT_EQ("exit 0", end) << output;
        EXPECT_EQ(std::string::npos, output.find("destroyed while its callback was under way")) << output;
        EXPECT_EQ(std::string::npos, output.find("came into the destroyed callback object")) << output;
        EXPECT_EQ(std::string::npos, output.find("exit went on without stopping")) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(Durations, ExitWaitsForASlowCallbackTest, testing::Values(1300, 2500),
                         [](const testing::TestParamInfo<int>& info) {
                             return "CallbackOf" + std::to_string(info.param) + "Ms";
                         });

// A Release that comes while the exit stops its object waits for that stop, and so for the callback under
// way, however long the exit's bound lets it take.
TEST(ExitWaitsTest, ReleaseDuringTheExitReturnsOnceTheCallbackUnderWayIsBack) {
    CScenarioFronts fronts(1);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    CScenarioProcess run({"slow-callback-release", scratch.FlowPath("r"), fronts.Location(0), "2500"},
                         kScenarioMs);
    std::string output;
    EXPECT_EQ("exit 0", run.Finish(&output)) << output;
    EXPECT_NE(std::string::npos, output.find("Release returned\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("while its callback was under way")) << output;
}

// A clean-up the application made as it ran, even just before its end, is no part of the exit: the callback
// under way is waited for the exit's whole bound.
TEST(ExitWaitsTest, ForACallbackUnderWayItsWholeBoundAfterACleanUpOfTheApplicationsAsItEnded) {
    CScenarioFronts fronts(1);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    CScenarioProcess run({"slow-callback-clean-up", scratch.FlowPath("r"), fronts.Location(0), "2500"},
                         kScenarioMs);
    std::string output;
    EXPECT_EQ("exit 0", run.Finish(&output)) << output;
    EXPECT_EQ(std::string::npos, output.find("destroyed while its callback was under way")) << output;
    EXPECT_EQ(std::string::npos, output.find("exit went on without stopping")) << output;
}

// The exiting thread's id is the parent's: a child forked during the exit ends its own copy of the exit
// with the exit's status instead of waiting for that thread at the library's next exit handler.
TEST(ExitWaitsTest, NotInAChildForkedAsTheProcessExitsForTheParentsExitingThread) {
    CScenarioFronts fronts(1);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    CScenarioProcess run({"fork-at-exit", scratch.FlowPath("r"), fronts.Location(0), "6"}, kScenarioMs);
    std::string output;
    EXPECT_EQ("exit 6", run.Finish(&output)) << output;
    EXPECT_NE(std::string::npos, output.find("the child forked at exit ended: exit 6")) << output;
}

// A callback that calls exit is the exiting thread: its own loop is not waited for, and nothing is given up.
TEST(ExitWaitsTest, ForNothingOfTheLoopWhoseCallbackCallsExit) {
    CScenarioFronts fronts(1);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    CScenarioProcess run({"callback-exit-alone", scratch.FlowPath("r"), fronts.Location(0), "7"},
                         kScenarioMs);
    std::string output;
    EXPECT_EQ("exit 7", run.Finish(&output)) << output;
    EXPECT_EQ(std::string::npos, output.find("exit went on without stopping")) << output;
}

// A thread at work in the library's own code may be inside the TLS library, which the application's
// clean-up takes down once exit goes on: exit waits for it past its wait for a callback, and says nothing of
// it.
TEST(ExitWaitsTest, ForAThreadAtWorkInsideTheLibraryUntilItsWorkIsDone) {
    kesto_testfront::CTestFront front;
    ASSERT_GT(front.Start(0), 0);
    dravo_vbn::test::CScratchDir scratch;
    const int kRuns = 3;
    std::vector<std::unique_ptr<CScenarioProcess>> runs;
    for (int run = 0; run < kRuns; run++) {
        runs.emplace_back(new CScenarioProcess({"library-work", scratch.FlowPath("r" + std::to_string(run)),
                                                front.GetLocation(), std::to_string(3 + run)},
                                               kScenarioMs));
    }
    for (int run = 0; run < kRuns; run++) {
        std::string output;
        const std::string end = runs[run]->Finish(&output);
        EXPECT_EQ("exit " + std::to_string(3 + run), end) << output;
        EXPECT_EQ(std::string::npos, output.find("exit went on without stopping")) << output;
        EXPECT_EQ(std::string::npos, output.find("went on after the application's clean-up")) << output;
    }
}

// Every wait of the exit ends on its one deadline: the thread held inside the TLS library is given up once,
// within the bound, and no later exit handler waits for it again, whichever order the application's
// clean-up runs in. The line says the seconds it was waited for.
TEST(ExitWaitsTest, ForAThreadHeldInsideTheTlsLibraryWithinTheOneBoundWhereverTheCleanUpRuns) {
    const char* const orders[] = {"none", "first", "between"};
    CScenarioFronts fronts(3);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    std::vector<std::unique_ptr<CScenarioProcess>> runs;
    for (size_t run = 0; run < 3; run++) {
        runs.emplace_back(new CScenarioProcess({"tls-held", scratch.FlowPath(orders[run]),
                                                fronts.Location(run), std::to_string(3 + run), orders[run]},
                                               kScenarioMs));
    }
    for (size_t run = 0; run < 3; run++) {
        std::string output;
        const std::string end = runs[run]->Finish(&output);
        const long long tookMs = ExitTookMs(output, std::chrono::steady_clock::now());
        EXPECT_EQ("exit " + std::to_string(3 + run), end) << orders[run] << "\n" << output;
        EXPECT_NE(std::string::npos,
                  output.find("it was still at work in the library 14 seconds after the exit "
                              "began"))
            << orders[run] << "\n"
            << output;
        // Fourteen seconds and the second the exit may take past them; ten seconds less than a second wait.
        EXPECT_GE(tookMs, 14000) << orders[run];
        EXPECT_LT(tookMs, 15000 + kLoadedMachineMs) << orders[run] << "\n" << output;
    }
}

struct TExitsAtOnceCase {
    const char* name;
    int objects;
    int workers;
};

void PrintTo(const TExitsAtOnceCase& exits, std::ostream* out) {
    *out << exits.name;
}

class ExitsAtOnceTest : public testing::TestWithParam<TExitsAtOnceCase> {};

// Threads that call exit at the same moment: one of them runs the exit, the other waits for the process
// to end under it. No run ends with a signal; each ends with one of the statuses asked for. (A thread that
// calls exit only once the first has passed the library's exit handlers still walks the rest of the list
// beside it: the C library does not keep them apart, and nothing of the library's is left to stop it.)
TEST_P(ExitsAtOnceTest, EndWithOneOfTheStatusesAndNoSignal) {
    const TExitsAtOnceCase& exits = GetParam();
    const int kRuns = 40;
    const size_t kAtOnce = 4;
    CScenarioFronts fronts(kAtOnce);
    ASSERT_TRUE(fronts.Started());
    dravo_vbn::test::CScratchDir scratch;
    int failed = 0;
    std::string first;
    for (int next = 0; next < kRuns;) {
        std::vector<std::unique_ptr<CScenarioProcess>> batch;
        for (; next < kRuns && batch.size() < kAtOnce; next++) {
            batch.emplace_back(new CScenarioProcess(
                {"exits-at-once", scratch.FlowPath("r" + std::to_string(next)), fronts.Location(next),
                 std::to_string(exits.objects), std::to_string(exits.workers)},
                kScenarioMs));
        }
        for (auto& run : batch) {
            std::string output;
            const std::string end = run->Finish(&output);
            bool expected = end == "exit 1";
            for (int worker = 0; worker < exits.workers; worker++) {
                expected = expected || end == "exit " + std::to_string(20 + worker);
            }
            if (!expected && failed++ == 0) {
                first = end + "\n" + output;
            }
        }
    }
    EXPECT_EQ(0, failed) << "of " << kRuns << " runs; the first: " << first;
}

INSTANTIATE_TEST_SUITE_P(Shapes, ExitsAtOnceTest,
                         testing::Values(TExitsAtOnceCase{"MainAndAWorkerOneObject", 1, 1},
                                         TExitsAtOnceCase{"MainAndAWorkerFourObjects", 4, 1},
                                         TExitsAtOnceCase{"MainAndTwoWorkersOneObject", 1, 2}),
                         [](const testing::TestParamInfo<TExitsAtOnceCase>& info) {
                             return info.param.name;
                         });

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], kChildFlag) == 0) {
        return RunScenario(argc, argv);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
