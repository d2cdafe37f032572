// Example application of the market-data interface: logs in to a front, subscribes to instruments and
// prints each depth market-data update as one line, then unsubscribes and ends.
//
//   mdexample                 starts the bundled test front on loopback and connects to it
//   mdexample <front address> connects to that front instead, e.g. tcp://127.0.0.1:30011
//
// The login is taken from MDEXAMPLE_BROKER_ID, MDEXAMPLE_USER_ID and MDEXAMPLE_PASSWORD when they are set;
// MDEXAMPLE_TESTFRONT names the test front program to start (default: a testfront beside this program, else
// the one of the build tree or installed package it was built against).
//
// The API's flow folder is one the example makes for itself in the temporary folder (TMPDIR, else /tmp)
// and removes at the end, so a run leaves nothing there and no other user's folder is used.
//
// Texts in the records the library passes can fill their member without a NUL, so they are printed with a
// bound ("%.*s" and strnlen).
//
// Ends by itself after kRecordsWanted depth records, full or rebuilt from deltas (exit code 0), or with exit
// code 1 when they do not come within kTimeLimitSeconds.
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "KestoQrvcMdApi.h"

extern char** environ;

namespace {

const int kRecordsWanted = 20;
const int kTimeLimitSeconds = 10;
// The test front prints where it listens once it is set up: a moment on an idle machine, far longer for a
// build with sanitizers on a busy one.
const int kFrontStartMs = 30000;
// The test front's own instruments.
char kInstrument1[] = "kt2501";
char kInstrument2[] = "kt2502";
char kInstrument3[] = "kt2503";
char kInstrument4[] = "kt2504";
char* kInstruments[] = {kInstrument1, kInstrument2, kInstrument3, kInstrument4};
const int kInstrumentCount = sizeof kInstruments / sizeof kInstruments[0];

// The login comes from the environment; the defaults suit the test front, which accepts any login.
const char* Setting(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr ? value : fallback;
}

// The length of a text member's text, which fills the whole member when it is that long.
template <size_t N>
int TextLength(const char (&text)[N]) {
    return static_cast<int>(strnlen(text, N));
}

// The test front as a child process: started from MDEXAMPLE_TESTFRONT or a default place, stopped with it.
class CTestFrontProcess {
public:
    CTestFrontProcess() : m_Pid(-1), m_Output(-1) {}
    ~CTestFrontProcess() { Stop(); }

    // Starts the front on a port of the system's choosing; false with a message when it cannot.
    bool Start() {
        std::string path;
        if (!FindProgram(&path)) {
            return false;
        }

        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            perror("mdexample: pipe2");
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        // Port 0: any free one; no end of updates; 50 updates per second.
        char arg0[] = "testfront", arg1[] = "0", arg2[] = "0", arg3[] = "50";
        char* argv[] = {arg0, arg1, arg2, arg3, nullptr};
        const int spawned = posix_spawn(&m_Pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        m_Output = pipeEnds[0];
        if (spawned != 0) {
            m_Pid = -1;
            fprintf(stderr, "mdexample: cannot start %s: %s\n", path.c_str(), strerror(spawned));
            return false;
        }
        return ReadLocation();
    }

    // "tcp://127.0.0.1:<port>"
    const std::string& GetLocation() const { return m_Location; }

    void Stop() {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            // The front's closing line.
            PassOutput(1000);
            int status = 0;
            while (waitpid(m_Pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_Pid = -1;
        }
        if (m_Output >= 0) {
            close(m_Output);
            m_Output = -1;
        }
    }

private:
    // MDEXAMPLE_TESTFRONT when set; else the first program there of testfront beside this program and the
    // one this program was built with.
    static bool FindProgram(std::string* path) {
        const char* configured = getenv("MDEXAMPLE_TESTFRONT");
        if (configured != nullptr && *configured != '\0') {
            *path = configured;
            if (access(path->c_str(), X_OK) != 0) {
                fprintf(stderr, "mdexample: MDEXAMPLE_TESTFRONT names no program: %s: %s\n", configured,
                        strerror(errno));
                return false;
            }
            return true;
        }
        char self[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            perror("mdexample: readlink /proc/self/exe");
            return false;
        }
        self[length] = '\0';
        const std::string beside =
            std::string(self).substr(0, std::string(self).rfind('/') + 1) + "testfront";
        for (const std::string& candidate : {beside, std::string(MDEXAMPLE_BUILT_TESTFRONT)}) {
            if (access(candidate.c_str(), X_OK) == 0) {
                *path = candidate;
                return true;
            }
        }
        fprintf(stderr,
                "mdexample: no test front at %s or %s; set MDEXAMPLE_TESTFRONT to the test front program, or "
                "give a front address\n",
                beside.c_str(), MDEXAMPLE_BUILT_TESTFRONT);
        return false;
    }

    // The front's line "testfront: listening on <location>, market-data topic <topic>", after what it
    // prints while it sets up.
    bool ReadLocation() {
        const std::string prefix = "testfront: listening on ";
        std::string line;
        while (ReadLine(&line, kFrontStartMs)) {
            printf("%s\n", line.c_str());
            const size_t end = line.find(',');
            if (line.compare(0, prefix.size(), prefix) == 0 && end != std::string::npos) {
                m_Location = line.substr(prefix.size(), end - prefix.size());
                return true;
            }
            line.clear();
        }
        fprintf(stderr, "mdexample: the test front did not start\n");
        return false;
    }

    // Reads up to a newline, waiting at most timeoutMs for each byte; false at the end of output or a
    // timeout.
    bool ReadLine(std::string* line, int timeoutMs) {
        for (;;) {
            pollfd readable = {m_Output, POLLIN, 0};
            if (poll(&readable, 1, timeoutMs) <= 0) {
                return false;
            }
            char c;
            const ssize_t got = read(m_Output, &c, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            if (c == '\n') {
                return true;
            }
            *line += c;
        }
    }

    void PassOutput(int timeoutMs) {
        std::string line;
        while (ReadLine(&line, timeoutMs)) {
            printf("%s\n", line.c_str());
            line.clear();
        }
    }

    pid_t m_Pid;
    int m_Output;
    std::string m_Location;
};

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

// The API's flow folder (its resume file and counters): made fresh for this run, private to the user, in the
// temporary folder the environment names, and removed with its contents at the end.
class CFlowFolder {
public:
    CFlowFolder() = default;
    ~CFlowFolder() {
        if (!m_Path.empty()) {
            nftw(m_Path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    CFlowFolder(const CFlowFolder&) = delete;
    CFlowFolder& operator=(const CFlowFolder&) = delete;

    // False with a message when the folder cannot be made.
    bool Make() {
        const char* temporary = getenv("TMPDIR");
        std::string name = std::string(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp") +
                           "/mdexample-XXXXXX";
        if (mkdtemp(&name[0]) == nullptr) {
            fprintf(stderr, "mdexample: cannot make a flow folder %s: %s\n", name.c_str(), strerror(errno));
            return false;
        }
        m_Path = name;
        return true;
    }

    // With the separator that makes it a folder to the API.
    std::string Path() const { return m_Path + "/"; }

private:
    std::string m_Path;
};

// The application's callback object: logs in on each connection, subscribes once logged in and counts the
// depth records; the main thread waits on it.
class CExampleSpi : public CKestoQrvcMdSpi {
public:
    explicit CExampleSpi(CKestoQrvcMdApi* api)
        : m_pApi(api), m_nRequestID(0), m_nRecords(0), m_nUnsubscribed(0), m_bFailed(false) {}
    virtual ~CExampleSpi() {}

    void OnFrontConnected() override {
        printf("connected\n");
        CKestoQrvcReqUserLoginField login;
        memset(&login, 0, sizeof login);
        snprintf(login.BrokerID, sizeof login.BrokerID, "%s", Setting("MDEXAMPLE_BROKER_ID", "9999"));
        snprintf(login.UserID, sizeof login.UserID, "%s", Setting("MDEXAMPLE_USER_ID", "mdexample"));
        snprintf(login.Password, sizeof login.Password, "%s", Setting("MDEXAMPLE_PASSWORD", "demo"));
        snprintf(login.UserProductInfo, sizeof login.UserProductInfo, "%s", "mdexample");
        const int result = m_pApi->ReqUserLogin(&login, ++m_nRequestID);
        if (result != 0) {
            printf("login request refused: %d\n", result);
        }
        fflush(stdout);
    }

    void OnFrontDisconnected(int reason) override {
        printf("disconnected, reason 0x%x\n", static_cast<unsigned>(reason));
        fflush(stdout);
    }

    void OnRspUserLogin(CKestoQrvcRspUserLoginField* login, CKestoQrvcRspInfoField* info, int,
                        bool) override {
        if (info != nullptr && info->ErrorID != 0) {
            printf("login failed: %d %.*s\n", info->ErrorID, TextLength(info->ErrorMsg), info->ErrorMsg);
            Finish(true);
            return;
        }
        if (login != nullptr) {
            printf("logged in to %.*s, trading day %.*s\n", TextLength(login->SystemName), login->SystemName,
                   TextLength(login->TradingDay), login->TradingDay);
        }
        m_pApi->SubscribeMarketData(kInstruments, kInstrumentCount);
        fflush(stdout);
    }

    void OnRspSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField* info, int,
                            bool) override {
        if (instrument == nullptr) {
            return;
        }
        const bool refused = info != nullptr && info->ErrorID != 0;
        printf("subscribed %.*s: %.*s\n", TextLength(instrument->InstrumentID), instrument->InstrumentID,
               refused ? TextLength(info->ErrorMsg) : 2, refused ? info->ErrorMsg : "ok");
        fflush(stdout);
    }

    void OnRspUnSubMarketData(CKestoQrvcSpecificInstrumentField* instrument, CKestoQrvcRspInfoField*, int,
                              bool) override {
        if (instrument != nullptr) {
            printf("unsubscribed %.*s\n", TextLength(instrument->InstrumentID), instrument->InstrumentID);
        }
        fflush(stdout);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nUnsubscribed++;
        m_Changed.notify_all();
    }

    void OnRspError(CKestoQrvcRspInfoField* info, int requestID, bool) override {
        printf("error reply to request %d: %d %.*s\n", requestID, info != nullptr ? info->ErrorID : 0,
               info != nullptr ? TextLength(info->ErrorMsg) : 0, info != nullptr ? info->ErrorMsg : "");
        fflush(stdout);
    }

    void OnRtnDepthMarketData(CKestoQrvcDepthMarketDataField* md) override {
        if (md == nullptr) {
            return;
        }
        printf("%-8.*s %.*s.%03d last %.2f volume %d bid %.2f x %d ask %.2f x %d\n",
               TextLength(md->InstrumentID), md->InstrumentID, TextLength(md->UpdateTime), md->UpdateTime,
               md->UpdateMillisec, md->LastPrice, md->Volume, md->BidPrice1, md->BidVolume1, md->AskPrice1,
               md->AskVolume1);
        fflush(stdout);
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nRecords++;
        m_Changed.notify_all();
    }

    // True once the records came; false when the wait ran out or the login failed.
    bool WaitForRecords(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_until(guard, deadline, [this] {
            return m_bFailed || m_nRecords >= kRecordsWanted;
        }) && !m_bFailed;
    }

    bool WaitForUnsubscribed(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_Changed.wait_until(guard, deadline, [this] { return m_nUnsubscribed >= kInstrumentCount; });
    }

private:
    void Finish(bool failed) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_bFailed = failed;
        m_Changed.notify_all();
    }

    CKestoQrvcMdApi* m_pApi;
    // Used on the API's thread only.
    int m_nRequestID;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_nRecords;
    int m_nUnsubscribed;
    bool m_bFailed;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        fprintf(stderr, "usage: mdexample [front address]\n");
        return 2;
    }
    CTestFrontProcess front;
    std::string location;
    if (argc == 2) {
        location = argv[1];
    } else {
        if (!front.Start()) {
            return 1;
        }
        location = front.GetLocation();
    }

    CFlowFolder flow;
    if (!flow.Make()) {
        return 1;
    }
    CKestoQrvcMdApi* api = CKestoQrvcMdApi::CreateQrvcMdApi(flow.Path().c_str(), false, false);
    if (api == nullptr) {
        fprintf(stderr, "mdexample: cannot create the market-data API\n");
        return 1;
    }
    CExampleSpi spi(api);
    api->RegisterSpi(&spi);
    std::string address = location;
    api->RegisterFront(&address[0]);
    printf("connecting to %s\n", location.c_str());
    fflush(stdout);
    api->Init();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
    const bool received = spi.WaitForRecords(deadline);
    if (received) {
        api->UnSubscribeMarketData(kInstruments, kInstrumentCount);
        spi.WaitForUnsubscribed(std::chrono::steady_clock::now() + std::chrono::seconds(2));
        printf("received %d depth records\n", kRecordsWanted);
    } else {
        printf("mdexample: no %d depth records within %d seconds\n", kRecordsWanted, kTimeLimitSeconds);
    }
    fflush(stdout);
    api->Release();
    front.Stop();
    return received ? 0 : 1;
}
