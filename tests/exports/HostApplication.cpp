// An application that links the shared library as applications do, started by HostApplicationTest with
// its standard streams arranged as some hosts start theirs. Each mode does one thing an application does
// and ends with status 0 when it lived through it; the library decides the rest.
// Every mode but load takes the flow path DIR of its objects.
//   load                          nothing: the library's load-time set-up runs before main.
//   app-thread-line DIR           writes a byte back on standard input (a socket) and waits for one, then
//                                 makes the library print a line on this thread (a front without a port).
//   library-thread-line DIR LOC   makes an object on a front LOC that accepts, writes a byte back and waits
//                                 for one, then starts the object, so that its own thread prints its start
//                                 line, and waits until it has connected, which its thread does after that
//                                 line.
//   stalled DIR LOC               waits for a byte, then starts two objects on a front LOC that refuses and
//                                 releases them; ends with 6 when Release took more than 10 s, with 7 when
//                                 its standard output was left non-blocking.
//   released-as-nobody DIR LOC    as the user nobody, waits for a byte, starts an object on a front LOC that
//                                 refuses, gives its thread time to print its start line, releases it and
//                                 writes a byte back; ends with 6 when its calls took more than half a second
//                                 in all, with 77 when it cannot drop to nobody.
//   threadless-release DIR LOC    waits for a byte, then, where no thread can be started but the object's
//                                 own in Init (as once a pids limit is reached), starts an object on a front
//                                 LOC that refuses, gives its thread time to print, releases it and writes
//                                 a byte back; waits for another, then has one more line printed
//                                 (tcp://127.0.0.1:xlast). Ends with 6 when Release took more than 3 s.
//   drained DIR COUNT             waits for a byte, makes the library print COUNT numbered lines on this
//                                 thread ("Invalid port" for the fronts tcp://127.0.0.1:x0 and on), writes a
//                                 byte back, waits for another, then has one more printed
//                                 (tcp://127.0.0.1:xlast) and waits for a last byte.
//   sigwait DIR SIGNAL            starts an object, then blocks SIGNAL, sends it to the process and takes it
//                                 with sigwait.
//   stop DIR                      registers a front whose channel name lacks "//", which stops the process.
//   threadless-stop DIR           as the user nobody, where no thread can be started (RLIMIT_NPROC 1), starts
//                                 an object, then stops as stop does; ends with 77 when it cannot drop to
//                                 nobody.
//   many-objects DIR              six threads each make and release 100 objects, each on a flow path of its
//                                 own under DIR (DIR/tNoM/), so that each saves a first resume record, and
//                                 make the library print a hundred lines for each.
//   static-spi DIR LOC US         a callback object that is a static, made before main, receives market data
//                                 from the front LOC; main returns US microseconds after the first records,
//                                 while they still stream. Ends with 9 when a callback came after the
//                                 static's destructor, with 4 when five records did not come in 100 s.
//   exit-in-callback DIR LOC      as static-spi, and a second object whose callback exits with 5 while the
//                                 first streams. Ends with 9 when a callback came after a destructor, with
//                                 4 when either object's five records did not come in 100 s.
//   trust-wait DIR LOC STEP       starts an object on the TLS front LOC (its trust files as the environment
//                                 names them), tells it is ready, waits for a byte, then takes STEP: "fork",
//                                 "release" or "exit" at once (a step that waits for ever is a hang), or
//                                 "fork-while-taken-in" or "release-while-taken-in" once the library has
//                                 begun taking the bundle in (6 when the step waited until all of it was in,
//                                 7 when more than half was in before the step).
//   closed-streams DIR LOC        connects to the front LOC, logs in and lets the resume file be saved; ends
//                                 with 6 when the day was not saved, with 3 when one of the process's
//                                 descriptors stays at 0, 1 or 2, and writes what it found to
//                                 DIR/descriptors.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "support/Await.h"
#include "support/ConnectionWatch.h"
#include "support/LoginRecord.h"

namespace {

// A hang catcher for a sanitized process on a loaded two-core machine, within the test's bound of its run.
const int kWaitMs = 20000;
const char kCertificateBegin[] = "-----BEGIN CERTIFICATE-----";

// The test lets go once it has arranged standard output.
bool WaitForGoAhead() {
    char byte;
    return read(STDIN_FILENO, &byte, 1) == 1;
}

bool TellReady() {
    return send(STDIN_FILENO, "r", 1, MSG_NOSIGNAL) == 1;
}

int AppThreadLine(const char* directory) {
    if (!TellReady() || !WaitForGoAhead()) {
        return 2;
    }
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    char portless[] = "tcp://127.0.0.1";
    api->RegisterFront(portless);
    api->Release();
    return 0;
}

int LibraryThreadLine(const char* directory, const char* location) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    dravo_vbn::test::CConnectionWatch spi(kWaitMs);
    api->RegisterSpi(&spi);
    std::string front = location;
    api->RegisterFront(&front[0]);
    if (!TellReady() || !WaitForGoAhead()) {
        api->Release();
        return 2;
    }
    api->Init();
    const bool connected = spi.WaitConnected();
    api->Release();
    return connected ? 0 : 4;
}

int Stalled(const char* directory, const char* location) {
    if (!WaitForGoAhead()) {
        return 2;
    }
    CKestoQrvcMdApi* apis[2];
    std::string front = location;
    for (CKestoQrvcMdApi*& api : apis) {
        api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
        api->RegisterFront(&front[0]);
        api->Init();
    }
    // Time for each thread to print its start line and its first refused connect.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto start = std::chrono::steady_clock::now();
    for (CKestoQrvcMdApi* api : apis) {
        api->Release();
    }
    // Each Release waits about a second at most; far more is a wait for the output.
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
        return 6;
    }
    return (fcntl(STDOUT_FILENO, F_GETFL) & O_NONBLOCK) != 0 ? 7 : 0;
}

int ReleasedAsNobody(const char* directory, const char* location) {
    const uid_t nobody = 65534;
    // The flow path is nobody's, and reached from it as the working folder, past the test's private ones.
    mkdir(directory, 0700);
    if (chown(directory, nobody, nobody) != 0 || chdir(directory) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) {
        return 77;
    }
    if (!WaitForGoAhead()) {
        return 2;
    }
    // Every call of the application's is timed, the pause for the object's thread left out.
    const auto started = std::chrono::steady_clock::now();
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi("./", false, false);
    std::string front = location;
    api->RegisterFront(&front[0]);
    api->Init();
    auto calls = std::chrono::steady_clock::now() - started;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto releasing = std::chrono::steady_clock::now();
    api->Release();
    calls += std::chrono::steady_clock::now() - releasing;
    const bool prompt = calls <= std::chrono::milliseconds(500);
    return TellReady() && prompt ? 0 : 6;
}

// Where threads are limited (0 or more), the threads that may still be started: the library's own then get
// none once they are used up; below 0, no limit.
std::atomic<int> g_nThreadsLeft{-1};

int ThreadlessRelease(const char* directory, const char* location) {
    if (!WaitForGoAhead()) {
        return 2;
    }
    g_nThreadsLeft.store(0);
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    std::string front = location;
    api->RegisterFront(&front[0]);
    // The object's thread alone is started.
    g_nThreadsLeft.store(1);
    api->Init();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto releasing = std::chrono::steady_clock::now();
    api->Release();
    const bool prompt = std::chrono::steady_clock::now() - releasing <= std::chrono::seconds(3);
    if (!TellReady() || !WaitForGoAhead()) {
        return 2;
    }
    api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    char last[] = "tcp://127.0.0.1:xlast";
    api->RegisterFront(last);
    api->Release();
    return prompt ? 0 : 6;
}

int Drained(const char* directory, int count) {
    if (!WaitForGoAhead()) {
        return 2;
    }
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    for (int line = 0; line < count; line++) {
        std::string front = "tcp://127.0.0.1:x" + std::to_string(line);
        api->RegisterFront(&front[0]);
    }
    if (!TellReady() || !WaitForGoAhead()) {
        api->Release();
        return 2;
    }
    char last[] = "tcp://127.0.0.1:xlast";
    api->RegisterFront(last);
    // The test has read the lines when it lets go.
    const bool read = WaitForGoAhead();
    api->Release();
    return read ? 0 : 2;
}

int SigWait(const char* directory, int signal) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    api->Init();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    kill(getpid(), signal);
    // Whichever thread leaves the signal unblocked takes it within this time; sigwait at once would win.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int taken = 0;
    const bool ok = sigwait(&set, &taken) == 0 && taken == signal;
    api->Release();
    return ok ? 0 : 2;
}

// "fd -> target" for every descriptor open now; true when none is a standard stream's.
bool ListDescriptors(std::string* list) {
    bool clean = true;
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        *list = "cannot list /proc/self/fd";
        return false;
    }
    const int own = dirfd(directory);
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = atoi(entry->d_name);
        if (fd == own) {
            continue;
        }
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) {
            strcpy(target, "?");
        }
        *list += std::to_string(fd) + " -> " + target + "\n";
        clean = clean && fd > STDERR_FILENO;
    }
    closedir(directory);
    return clean;
}

int ManyObjects(const char* directory) {
    const int kThreads = 6;
    const int kObjects = 100;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; thread++) {
        threads.emplace_back([directory, thread] {
            for (int object = 0; object < kObjects; object++) {
                const std::string flowPath = std::string(directory) + "t" + std::to_string(thread) + "o" +
                                             std::to_string(object) + "/";
                CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flowPath.c_str(), false, false);
                // Lines beside the other threads' files: a front without a port is refused with one.
                for (int line = 0; line < 100; line++) {
                    char portless[] = "tcp://127.0.0.1";
                    api->RegisterFront(portless);
                }
                api->Release();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return 0;
}

int Stop(const char* directory) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    char misused[] = "tcp:/127.0.0.1:5000";
    api->RegisterFront(misused);
    api->Release();
    return 0;
}

int ThreadlessStop(const char* directory) {
    const uid_t nobody = 65534;
    const struct rlimit one = {1, 1};
    // The flow path is nobody's, and reached from it as the working folder, past the test's private ones.
    mkdir(directory, 0700);
    if (chown(directory, nobody, nobody) != 0 || chdir(directory) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0 ||
        setrlimit(RLIMIT_NPROC, &one) != 0) {
        return 77;
    }
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi("./", false, false);
    api->Init();
    return Stop("./");
}

// Keeps every update in a container, as a recorder does, and logs in and subscribes on its own.
class CRecordingSpi : public dravo_vbn::test::CConnectionWatch {
public:
    // Writes its records out as it goes, which takes a while.
    ~CRecordingSpi() {
        s_bDestroyed = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // exitAt: the record from whose callback the process exits, with status 5; 0 for none.
    void Start(CKestoQrvcMdApi* api, int exitAt = 0) {
        m_pApi = api;
        m_nExitAt = exitAt;
    }
    void OnFrontConnected() override {
        CConnectionWatch::OnFrontConnected();
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("static", "static");
        m_pApi->ReqUserLogin(&login, 1);
    }
    void OnRspUserLogin(CKestoQrvcRspUserLoginField* reply, CKestoQrvcRspInfoField* info, int requestId,
                        bool last) override {
        CConnectionWatch::OnRspUserLogin(reply, info, requestId, last);
        char first[] = "kt2501", second[] = "kt2502";
        char* ids[] = {first, second};
        m_pApi->SubscribeMarketData(ids, 2);
    }
    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* depth) override {
        if (s_bDestroyed) {
            _exit(9);
        }
        m_Volumes.push_back(depth->Volume);
        m_nRecords = static_cast<int>(m_Volumes.size());
        if (m_nRecords == m_nExitAt) {
            exit(5);
        }
    }

    std::atomic<int> m_nRecords{0};

private:
    // Trivially destroyed: it outlives the object.
    static std::atomic<bool> s_bDestroyed;
    CKestoQrvcMdApi* m_pApi = nullptr;
    int m_nExitAt = 0;
    std::vector<int> m_Volumes;
};

std::atomic<bool> CRecordingSpi::s_bDestroyed(false);
CRecordingSpi g_RecordingSpi;
CRecordingSpi g_ExitingSpi;

// Waits until spi has received five records: true once it has. A sanitized build on a machine busy with
// other sanitized tests may wait long to connect, though within the parent's bound on the child; past
// that, what the object saw tells a starved process from a front that stopped sending.
bool FiveRecordsCame(const CRecordingSpi& spi) {
    if (dravo_vbn::test::Await(100000, 1, [&] { return spi.m_nRecords >= 5; })) {
        return true;
    }
    fprintf(stderr, "no market data: %s, records %d\n", spi.Tally().c_str(), spi.m_nRecords.load());
    return false;
}

int StaticSpi(const char* directory, const char* location, int delayUs) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    g_RecordingSpi.Start(api);
    api->RegisterSpi(&g_RecordingSpi);
    std::string front = location;
    api->RegisterFront(&front[0]);
    api->Init();
    if (!FiveRecordsCame(g_RecordingSpi)) {
        return 4;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    return 0;
}

// Two objects on the front LOC, each with a static callback object; the second's callback exits, on its
// own object's thread, while the first streams.
int ExitInCallback(const char* directory, const char* location) {
    std::string front = location;
    CKestoQrvcMdApi* streaming = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    g_RecordingSpi.Start(streaming);
    streaming->RegisterSpi(&g_RecordingSpi);
    streaming->RegisterFront(&front[0]);
    streaming->Init();
    if (!FiveRecordsCame(g_RecordingSpi)) {
        return 4;
    }
    CKestoQrvcMdApi* exiting = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    g_ExitingSpi.Start(exiting, 5);
    exiting->RegisterSpi(&g_ExitingSpi);
    exiting->RegisterFront(&front[0]);
    exiting->Init();
    // The fifth record's callback exits.
    if (!FiveRecordsCame(g_ExitingSpi)) {
        return 4;
    }
    for (;;) {
        pause();
    }
}

// How many certificates the library has taken in: it checks each one's purpose as it takes it. The
// executable's own function takes the place of the TLS library's for the shared library too.
std::atomic<long> g_nCertificatesChecked{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) int X509_check_purpose(void* certificate, int id, int ca) {
    static const auto real =
        reinterpret_cast<int (*)(void*, int, int)>(dlsym(RTLD_NEXT, "X509_check_purpose"));
    ++g_nCertificatesChecked;
    return real(certificate, id, ca);
}

namespace {

// The certificates of the trust bundle the environment names.
long CertificatesInBundle() {
    const char* path = getenv("SSL_CERT_FILE");
    std::ifstream in(path != nullptr ? path : "", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string bundle = text.str();
    long count = 0;
    for (size_t at = bundle.find(kCertificateBegin); at != std::string::npos;
         at = bundle.find(kCertificateBegin, at + 1)) {
        count++;
    }
    return count;
}

// A fork or Release while the bundle is taken in, once some of it is: 0 when it came back with part of the
// bundle still to take in (the fork's child has the parent's count at the fork), 6 when it waited until all
// of it was, 7 when more than half was in before it (too late to tell).
[[noreturn]] void StepWhileTakenIn(CKestoQrvcMdApi* api, const std::string& step) {
    const long total = CertificatesInBundle();
    if (total == 0 || !dravo_vbn::test::Await(kWaitMs, 1, [] { return g_nCertificatesChecked > 0; })) {
        _exit(2);
    }
    const long before = g_nCertificatesChecked;
    int status = 0;
    if (step == "fork-while-taken-in") {
        const pid_t child = fork();
        if (child == 0) {
            _exit(g_nCertificatesChecked < total ? 0 : 6);
        }
        int childStatus = 0;
        status = child > 0 && waitpid(child, &childStatus, 0) == child && WIFEXITED(childStatus)
                     ? WEXITSTATUS(childStatus)
                     : 2;
    } else {
        api->Release();
        status = g_nCertificatesChecked < total ? 0 : 6;
    }
    // Whatever the object's thread is doing, the verdict is out: the process ends without waiting.
    _exit(status == 0 && 2 * before > total ? 7 : status);
}

int TrustWait(const char* directory, const char* location, const std::string& step) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    std::string front = location;
    api->RegisterFront(&front[0]);
    api->Init();
    if (!TellReady() || !WaitForGoAhead()) {
        return 2;
    }
    if (step == "fork-while-taken-in" || step == "release-while-taken-in") {
        StepWhileTakenIn(api, step);
    }
    if (step == "fork") {
        const pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        _exit(child > 0 ? 0 : 6);
    }
    if (step == "release") {
        api->Release();
        _exit(0);
    }
    exit(0);
}

int ClosedStreams(const char* directory, const char* location) {
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(directory, false, false);
    dravo_vbn::test::CConnectionWatch spi(kWaitMs);
    api->RegisterSpi(&spi);
    std::string front = location;
    api->RegisterFront(&front[0]);
    api->Init();
    int status = 0;
    if (!spi.WaitConnected()) {
        status = 4;
    } else {
        CKestoQrvcReqUserLoginField login = dravo_vbn::test::LoginRecord("host", "host");
        api->ReqUserLogin(&login, 1);
        status = spi.WaitLoggedIn() ? 0 : 5;
    }
    // The day is saved after the reply is handed on: the list is made once it is on disk, the file
    // longer than the first record, and a descriptor the library makes at the lowest free number is
    // moved above 2 a moment later, so only one that stays there counts.
    const std::string resume = std::string(directory) + "MduserApiresume.con";
    struct stat saved;
    if (status == 0 && !dravo_vbn::test::Await(kWaitMs, 1, [&] {
            return stat(resume.c_str(), &saved) == 0 && saved.st_size > 5;
        })) {
        status = 6;
    }
    std::string list;
    if (!dravo_vbn::test::Await(kWaitMs, 1,
                                [&] {
                                    list.clear();
                                    return ListDescriptors(&list);
                                }) &&
        status == 0) {
        status = 3;
    }
    api->Release();
    const std::string report = std::string(directory) + "descriptors";
    const int fd = open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, list.data(), list.size());
        close(fd);
    }
    return status;
}

}  // namespace

// Every thread the process starts passes here, so that a mode can leave the library's threads none; seen by
// the library's calls, though the program's symbols are hidden.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                                     const pthread_attr_t* attributes,
                                                                     void* (*start)(void*), void* argument) {
    using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const TCreate real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    int left = g_nThreadsLeft.load();
    while (left > 0 && !g_nThreadsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "load") {
        return 0;
    }
    if (mode == "app-thread-line" && argc > 2) {
        return AppThreadLine(argv[2]);
    }
    if (mode == "library-thread-line" && argc > 3) {
        return LibraryThreadLine(argv[2], argv[3]);
    }
    if (mode == "stalled" && argc > 3) {
        return Stalled(argv[2], argv[3]);
    }
    if (mode == "released-as-nobody" && argc > 3) {
        return ReleasedAsNobody(argv[2], argv[3]);
    }
    if (mode == "threadless-release" && argc > 3) {
        return ThreadlessRelease(argv[2], argv[3]);
    }
    if (mode == "drained" && argc > 3) {
        return Drained(argv[2], atoi(argv[3]));
    }
    if (mode == "sigwait" && argc > 3) {
        return SigWait(argv[2], atoi(argv[3]));
    }
    if (mode == "stop" && argc > 2) {
        return Stop(argv[2]);
    }
    if (mode == "threadless-stop" && argc > 2) {
        return ThreadlessStop(argv[2]);
    }
    if (mode == "many-objects" && argc > 2) {
        return ManyObjects(argv[2]);
    }
    if (mode == "static-spi" && argc > 4) {
        return StaticSpi(argv[2], argv[3], atoi(argv[4]));
    }
    if (mode == "exit-in-callback" && argc > 3) {
        return ExitInCallback(argv[2], argv[3]);
    }
    if (mode == "trust-wait" && argc > 4) {
        return TrustWait(argv[2], argv[3], argv[4]);
    }
    if (mode == "closed-streams" && argc > 3) {
        return ClosedStreams(argv[2], argv[3]);
    }
    return 1;
}
