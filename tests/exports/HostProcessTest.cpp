// The shared library in a host process as an application loads it: loading it, starting an object and
// ending it leave the process's signal dispositions as they were, and with SIGPIPE at its default a front
// that closes on unread data ends only the connection. The library is opened with dlopen, so that the
// dispositions the process started with are read before any of it ran.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KestoQrvcMdApi.h"
#include "sslnetwork/TestPki.h"
#include "support/ConnectionWatch.h"
#include "support/LoopbackPeer.h"
#include "support/ScratchDir.h"

namespace {

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may take long for.
const int kWaitMs = 20000;

// How the process handles each signal, and which ones the calling thread blocks.
struct TDispositions {
    struct TOne {
        bool known = false;
        void* handler = nullptr;
        int flags = 0;
    };
    TOne signals[NSIG];
    sigset_t blocked;

    static TDispositions Now() {
        TDispositions now;
        for (int sig = 1; sig < NSIG; sig++) {
            struct sigaction action;
            if (sigaction(sig, nullptr, &action) == 0) {
                now.signals[sig].known = true;
                now.signals[sig].handler = (action.sa_flags & SA_SIGINFO) != 0
                                               ? reinterpret_cast<void*>(action.sa_sigaction)
                                               : reinterpret_cast<void*>(action.sa_handler);
                now.signals[sig].flags = action.sa_flags;
            }
        }
        pthread_sigmask(SIG_BLOCK, nullptr, &now.blocked);
        return now;
    }

    // Every signal whose handling differs from before, as "name: what changed".
    std::vector<std::string> ChangesFrom(const TDispositions& before) const {
        std::vector<std::string> changes;
        for (int sig = 1; sig < NSIG; sig++) {
            const TOne& was = before.signals[sig];
            const TOne& is = signals[sig];
            const char* name = strsignal(sig);
            if (was.known != is.known || was.handler != is.handler || was.flags != is.flags) {
                changes.push_back(std::string(name) + ": handler " + Text(was.handler) + " -> " +
                                  Text(is.handler) + ", flags " + std::to_string(was.flags) + " -> " +
                                  std::to_string(is.flags));
            }
            if (sigismember(&before.blocked, sig) != sigismember(&blocked, sig)) {
                changes.push_back(std::string(name) + ": blocked in the calling thread " +
                                  std::to_string(sigismember(&before.blocked, sig)) + " -> " +
                                  std::to_string(sigismember(&blocked, sig)));
            }
        }
        return changes;
    }

private:
    static std::string Text(void* handler) {
        if (handler == reinterpret_cast<void*>(SIG_DFL)) {
            return "default";
        }
        if (handler == reinterpret_cast<void*>(SIG_IGN)) {
            return "ignored";
        }
        return "a handler";
    }
};

// Read first thing in main, before the library is opened.
TDispositions g_AtStart;

typedef CKestoQrvcMdApi* (*TCreate)(const char*, bool, bool);

// The library, opened once for the process as an application would open a plug-in.
TCreate LoadLibrary() {
    static TCreate create = [] {
        void* library = dlopen(KESTO_LIBRARY_FILE, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            ADD_FAILURE() << dlerror();
            return static_cast<TCreate>(nullptr);
        }
        return reinterpret_cast<TCreate>(dlsym(library, "_ZN15CKestoQrvcMdApi15CreateQrvcMdApiEPKcbb"));
    }();
    return create;
}

std::string Address(const char* channel, int port) {
    return std::string(channel) + "://127.0.0.1:" + std::to_string(port);
}

TEST(HostProcessTest, LoadingStartingAndEndingAnObjectLeaveSignalDispositionsAsTheyWere) {
    TCreate create = LoadLibrary();
    ASSERT_NE(nullptr, create);
    EXPECT_EQ(std::vector<std::string>(), TDispositions::Now().ChangesFrom(g_AtStart)) << "after loading";

    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CLoopbackPort front(true);
    CKestoQrvcMdApi* api = create(scratch.FlowPath().c_str(), false, false);
    ASSERT_NE(nullptr, api);
    dravo_vbn::test::CConnectionWatch spi(kWaitMs);
    api->RegisterSpi(&spi);
    std::string address = front.Location();
    api->RegisterFront(&address[0]);
    api->Init();
    const int connection = front.Accept(kWaitMs);
    EXPECT_GE(connection, 0);
    EXPECT_TRUE(spi.WaitConnected());
    EXPECT_EQ(std::vector<std::string>(), TDispositions::Now().ChangesFrom(g_AtStart)) << "while running";
    api->Release();
    close(connection);
    EXPECT_EQ(std::vector<std::string>(), TDispositions::Now().ChangesFrom(g_AtStart)) << "after Release";
}

// A front on loopback that takes one connection (over TLS when given a context), reads nothing of it, and
// closes it once the client's requests wait unread in it: the system then resets the connection.
class CClosingFront {
public:
    explicit CClosingFront(SSL_CTX* tls) : m_Listener(true), m_pTls(tls), m_bReset(false) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~CClosingFront() { m_Thread.join(); }
    int Port() const { return m_Listener.Port(); }
    bool Reset() const { return m_bReset.load(); }

private:
    void Run() {
        const int fd = m_Listener.Accept(kWaitMs);
        if (fd < 0) {
            return;
        }
        // A client that never finishes its handshake does not hold the front for ever.
        timeval timeout = {kWaitMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* connection = m_pTls != nullptr ? SSL_new(m_pTls) : nullptr;
        const bool open = m_pTls == nullptr || (connection != nullptr && SSL_set_fd(connection, fd) == 1 &&
                                                SSL_accept(connection) == 1);
        int unread = 0;
        for (int waited = 0; open && unread < kUnreadBytes && waited < kWaitMs; waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ioctl(fd, FIONREAD, &unread);
        }
        // With bytes unread, closing sends a reset instead of an orderly end.
        SSL_free(connection);
        close(fd);
        m_bReset = unread > 0;
    }

    static const int kUnreadBytes = 16384;

    dravo_vbn::test::CLoopbackPort m_Listener;
    SSL_CTX* m_pTls;
    std::atomic<bool> m_bReset;
    std::thread m_Thread;
};

class FrontClosesTest : public testing::TestWithParam<bool> {};

// A front that resets the connection while requests stream to it ends the connection and not the process,
// with SIGPIPE at its default in a process that never touches it, and left so by the library. The send
// flags themselves are not what this shows: the first send after a reset fails with ECONNRESET, which
// raises nothing, and the library sends no more on that connection; its threads block SIGPIPE besides. The
// TCP and TLS channel tests send again on a reset connection, where a send without the flag raises it.
TEST_P(FrontClosesTest, OnUnreadDataEndsTheConnectionAndNotTheProcess) {
    const bool tls = GetParam();
    TCreate create = LoadLibrary();
    ASSERT_NE(nullptr, create);
    struct sigaction pipeAction;
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &pipeAction));
    ASSERT_EQ(SIG_DFL, pipeAction.sa_handler) << "SIGPIPE is not at its default";

    dravo_vbn::test::CTestPki pki;
    SSL_CTX* context = nullptr;
    if (tls) {
        // The library's client context trusts what the default verify paths name.
        setenv("SSL_CERT_FILE", pki.Path("ca.pem").c_str(), 1);
        context = SSL_CTX_new(TLS_server_method());
        ASSERT_NE(nullptr, context);
        ASSERT_EQ(1, SSL_CTX_use_certificate_file(context, pki.Path("server.pem").c_str(), SSL_FILETYPE_PEM));
        ASSERT_EQ(1, SSL_CTX_use_PrivateKey_file(context, pki.Path("server.key").c_str(), SSL_FILETYPE_PEM));
    }
    dravo_vbn::test::CScratchDir scratch;
    dravo_vbn::test::CConnectionWatch spi(kWaitMs);
    {
        CClosingFront front(context);
        CKestoQrvcMdApi* api = create(scratch.FlowPath().c_str(), false, false);
        ASSERT_NE(nullptr, api);
        api->RegisterSpi(&spi);
        std::string address = Address(tls ? "ssl" : "tcp", front.Port());
        api->RegisterFront(&address[0]);
        api->Init();
        EXPECT_TRUE(spi.WaitConnected());

        // Requests keep the connection busy with writes until the front's reset ends it.
        std::vector<std::string> ids;
        for (int i = 0; i < 880; i++) {
            ids.push_back("kt" + std::to_string(i));
        }
        std::vector<char*> pointers;
        for (std::string& id : ids) {
            pointers.push_back(&id[0]);
        }
        CKestoQrvcReqUserLoginField login;
        memset(&login, 0, sizeof login);
        strcpy(login.BrokerID, "9999");
        strcpy(login.UserID, "host");
        strcpy(login.Password, "host");
        const auto start = std::chrono::steady_clock::now();
        while (spi.m_nDisconnected.load() == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kWaitMs)) {
            api->ReqUserLogin(&login, 1);
            api->SubscribeMarketData(pointers.data(), static_cast<int>(pointers.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(spi.WaitDisconnected());
        api->Release();
        EXPECT_TRUE(front.Reset()) << "the front closed without unread data";
    }
    SSL_CTX_free(context);
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &pipeAction));
    EXPECT_EQ(SIG_DFL, pipeAction.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(Channels, FrontClosesTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Tls" : "Tcp"; });

}  // namespace

int main(int argc, char** argv) {
    g_AtStart = TDispositions::Now();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
