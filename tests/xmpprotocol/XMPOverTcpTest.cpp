// An XMP session on a real loopback TCP connection, driven by its reactor thread, with a raw
// socket as the peer: framing across reads, link-control bytes, heartbeat supervision, bad
// packages and the end of the session.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channelprotocol/StackTestSupport.h"
#include "event/EventIds.h"
#include "network/ServiceName.h"
#include "tcpnetwork/TcpServer.h"
#include "xmpprotocol/XMPProtocol.h"
#include "xmpprotocol/XMPSession.h"

using namespace dravo_vbn;
using stack_test::Bytes;
using stack_test::CReactorThread;
using stack_test::CSessionRecorder;
using Clock = std::chrono::steady_clock;

namespace {

std::string Header(int type, int extLength, int contentLength) {
    return Bytes({type, extLength, contentLength >> 8, contentLength & 0xFF});
}

struct TWarning {
    DWORD value;
    Clock::time_point at;
};

// Session that reports its warnings and its deletion to the recorder.
class CWatchedSession : public CXMPSession {
public:
    CWatchedSession(CReactor* reactor, CChannel* channel, CSessionRecorder* recorder,
                    std::vector<TWarning>* warnings)
        : CXMPSession(reactor, channel), m_pRecorder(recorder), m_pWarnings(warnings) {}
    ~CWatchedSession() override { m_pRecorder->NoteDeleted(); }

    int HandleEvent(int eventId, DWORD value, void* pointer) override {
        if (eventId == EVENT_HEARTBEAT_WARNING) {
            std::lock_guard<std::mutex> lock(m_pRecorder->Mutex());
            m_pWarnings->push_back({value, Clock::now()});
        }
        // The disconnect event deletes this session inside the call.
        CSessionRecorder* recorder = m_pRecorder;
        const int result = CXMPSession::HandleEvent(eventId, value, pointer);
        recorder->Notify();
        return result;
    }

private:
    CSessionRecorder* m_pRecorder;
    std::vector<TWarning>* m_pWarnings;
};

// Upper layer under id 1 whose packages the test thread reads under the recorder's lock.
class CSharedRecordingLayer : public CProtocol {
public:
    CSharedRecordingLayer(CReactor* reactor, CSessionRecorder* recorder)
        : CProtocol(reactor, 0, nullptr, nullptr), m_pRecorder(recorder) {}
    int HandlePackage(CPackage* package, CProtocol* /*from*/) override {
        {
            std::lock_guard<std::mutex> lock(m_pRecorder->Mutex());
            received.emplace_back(package->Address(), package->Length());
        }
        m_pRecorder->Notify();
        return 0;
    }
    std::vector<std::string> received;

private:
    CSessionRecorder* m_pRecorder;
};

// One connection: a raw peer socket, and on the reactor thread the session for its other end.
class CLink {
public:
    explicit CLink(CReactorThread* thread) : m_pThread(thread), m_name("tcp://127.0.0.1:0", false) {
        CTcpServer server(&m_name);
        m_peer = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(m_name.m_Port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(m_peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int one = 1;
        setsockopt(m_peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pollfd listener = {server.GetId(), POLLIN, 0};
        EXPECT_EQ(poll(&listener, 1, 2000), 1);
        CChannel* channel = server.Accept();
        EXPECT_NE(channel, nullptr);
        m_started = Clock::now();
        m_pThread->Run([&] {
            m_pSession = new CWatchedSession(m_pThread->Reactor(), channel, &recorder, &warnings);
            m_pUpper.reset(new CSharedRecordingLayer(m_pThread->Reactor(), &recorder));
            m_pUpper->AttachLower(m_pSession->GetXMPProtocol(), 1);
            m_pSession->SetSessionCallback(&recorder);
            m_pThread->Reactor()->RegisterIO(m_pSession);
            sessionId = m_pSession->GetSessionID();
        });
    }

    ~CLink() {
        m_pThread->Run([&] {
            std::unique_lock<std::mutex> lock(recorder.Mutex());
            const bool alive = recorder.deleted == 0;
            lock.unlock();
            if (alive) {
                m_pSession->Disconnect(0);
                delete m_pSession;
            }
            m_pUpper.reset();
        });
        close(m_peer);
    }

    void RunOnSession(std::function<void(CXMPSession*)> task) {
        m_pThread->Run([&] { task(m_pSession); });
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(send(m_peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // All of bytes, as fast as the session takes them; false when stop is set or the connection fails
    // first. May run on another thread than the test's.
    bool SendWhole(const std::string& bytes, const std::atomic<bool>& stop) {
        size_t sent = 0;
        while (sent < bytes.size() && !stop) {
            pollfd p = {m_peer, POLLOUT, 0};
            if (poll(&p, 1, 100) != 1) {
                continue;
            }
            const ssize_t n =
                send(m_peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            sent += n > 0 ? static_cast<size_t>(n) : 0;
        }
        return sent == bytes.size();
    }

    // Reads exactly n bytes the session sent, or what came before the timeout or the end.
    std::string Read(size_t n, int timeoutMs = 3000) {
        std::string got;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p = {m_peer, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) {
                break;
            }
            char buffer[256];
            const ssize_t r = recv(m_peer, buffer, std::min(sizeof buffer, n - got.size()), 0);
            if (r <= 0) {
                break;
            }
            got.append(buffer, r);
        }
        return got;
    }

    // True when the session closed the connection (after any bytes still on their way).
    bool PeerSeesEnd(int timeoutMs = 3000) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            pollfd p = {m_peer, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char buffer[256];
                if (recv(m_peer, buffer, sizeof buffer, 0) <= 0) {
                    return true;
                }
            }
        }
        return false;
    }

    void ClosePeer() {
        close(m_peer);
        m_peer = -1;
    }

    bool WaitForPackages(size_t count) {
        return recorder.WaitFor([&] { return m_pUpper->received.size() >= count; });
    }
    std::vector<std::string> Packages() {
        std::lock_guard<std::mutex> lock(recorder.Mutex());
        return m_pUpper->received;
    }
    double SecondsSinceStart(Clock::time_point at) const {
        return std::chrono::duration<double>(at - m_started).count();
    }

    CSessionRecorder recorder;
    std::vector<TWarning> warnings;
    DWORD sessionId = 0;

private:
    CReactorThread* m_pThread;
    CServiceName m_name;
    int m_peer;
    Clock::time_point m_started;
    CWatchedSession* m_pSession = nullptr;
    std::unique_ptr<CSharedRecordingLayer> m_pUpper;
};

struct XMPOverTcpTest : ::testing::Test {
    CReactorThread thread;
};

}  // namespace

TEST_F(XMPOverTcpTest, PackagesSplitAndJoinedAcrossReads) {
    CLink link(&thread);
    // Two whole packages and the first half of a third in one send.
    link.Send(Header(1, 0, 3) + "abc" + Header(1, 2, 2) + Bytes({9, 0}) + "de" + Header(1, 0, 4) + "fg");
    ASSERT_TRUE(link.WaitForPackages(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(link.Packages(), (std::vector<std::string>{"abc", "de"}));
    link.Send("hi");
    ASSERT_TRUE(link.WaitForPackages(3));
    EXPECT_EQ(link.Packages(), (std::vector<std::string>{"abc", "de", "fghi"}));
}

TEST_F(XMPOverTcpTest, OneByteAtATime) {
    CLink link(&thread);
    const std::string stream = Header(1, 3, 5) + Bytes({9, 1, 0x77}) + "hello" + Header(1, 0, 2) + "ok";
    for (char c : stream) {
        link.Send(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(link.WaitForPackages(2));
    EXPECT_EQ(link.Packages(), (std::vector<std::string>{"hello", "ok"}));
}

TEST_F(XMPOverTcpTest, LinkControlBytesOnTheWire) {
    CLink link(&thread);
    link.RunOnSession([](CXMPSession* session) { session->SetHeartbeatTimeout(2); });
    EXPECT_EQ(link.Read(10), Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x01}));
    // A peer asking for an interval of 0 gets a keepalive with the next heartbeat tick.
    link.Send(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(link.Read(6), Bytes({0x00, 0x02, 0x00, 0x00, 0x05, 0x00}));
}

TEST_F(XMPOverTcpTest, SilentPeerIsWarnedAboutThenDisconnected) {
    CLink link(&thread);
    // Timeout 2 is raised to the minimum of 4 s; the warning time stays 2 / 2 = 1 s.
    link.RunOnSession([](CXMPSession* session) { session->SetHeartbeatTimeout(2); });
    EXPECT_EQ(link.Read(10).size(), 10u);
    ASSERT_TRUE(link.recorder.WaitFor([&] { return !link.warnings.empty(); }, 4000));
    {
        std::lock_guard<std::mutex> lock(link.recorder.Mutex());
        EXPECT_GT(link.SecondsSinceStart(link.warnings[0].at), 1.0);
        EXPECT_GE(link.warnings[0].value, 2u);
        EXPECT_TRUE(link.recorder.reasons.empty());
    }
    ASSERT_TRUE(link.recorder.WaitFor([&] { return link.recorder.deleted == 1; }, 8000));
    const Clock::time_point lostAt = Clock::now();
    std::lock_guard<std::mutex> lock(link.recorder.Mutex());
    EXPECT_GT(link.SecondsSinceStart(lostAt), 4.0);
    EXPECT_EQ(link.recorder.reasons, std::vector<int>{EVENT_HEARTBEAT_TIMEOUT});
    EXPECT_EQ(link.recorder.lostIds, std::vector<DWORD>{link.sessionId});
}

TEST_F(XMPOverTcpTest, MalformedHeadersCloseTheSession) {
    const struct {
        const char* name;
        std::string header;
    } cases[] = {
        {"content length 4097", Header(1, 0, 4097)},
        {"extension length 1", Header(1, 1, 0)},
        {"extension length 128", Header(1, 128, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLink link(&thread);
        link.Send(Header(1, 0, 4096) + std::string(4096, 'm') + c.header);
        ASSERT_TRUE(link.recorder.WaitFor([&] { return link.recorder.deleted == 1; }));
        EXPECT_EQ(link.Packages(), std::vector<std::string>{std::string(4096, 'm')});
        std::lock_guard<std::mutex> lock(link.recorder.Mutex());
        EXPECT_EQ(link.recorder.reasons, std::vector<int>{EVENT_XMP_PACKAGE_ERROR});
        EXPECT_TRUE(link.PeerSeesEnd());
    }
}

TEST_F(XMPOverTcpTest, PeerCloseEndsTheSessionOnce) {
    CLink link(&thread);
    link.Send(Header(1, 0, 1) + "x");
    ASSERT_TRUE(link.WaitForPackages(1));
    link.ClosePeer();
    ASSERT_TRUE(link.recorder.WaitFor([&] { return link.recorder.deleted == 1; }));
    std::lock_guard<std::mutex> lock(link.recorder.Mutex());
    EXPECT_EQ(link.recorder.reasons, std::vector<int>{EVENT_CHANNEL_READ_ERROR});
    EXPECT_EQ(link.recorder.lostIds, std::vector<DWORD>{link.sessionId});
}

// Takes its time over every package, so that a flooding peer always has more waiting.
class CSlowLayer : public CProtocol {
public:
    explicit CSlowLayer(CReactor* reactor) : CProtocol(reactor, 0, nullptr, nullptr) {}
    int HandlePackage(CPackage* package, CProtocol* /*from*/) override {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        package->Pop(package->Length());
        return 0;
    }
};

// Each notice of a socket that always has more ends within its budget: the busy link's own heartbeat timer
// still ticks and another session on the same reactor still gets its package while the flood goes on.
TEST_F(XMPOverTcpTest, PeerThatNeverStopsSendingStarvesNeitherTimersNorOtherSessions) {
    const int kSlowType = 9;
    std::unique_ptr<CSlowLayer> slow;
    {
        CLink busy(&thread);
        CLink other(&thread);
        busy.RunOnSession([&](CXMPSession* session) {
            slow.reset(new CSlowLayer(thread.Reactor()));
            slow->AttachLower(session->GetXMPProtocol(), kSlowType);
        });
        // From now on every heartbeat tick of the busy link sends a keepalive.
        busy.Send(Bytes({0x00, 0x06, 0x00, 0x00, 0x07, 0x04, 0x00, 0x00, 0x00, 0x00}));
        std::string chunk;
        for (int i = 0; i < 64; i++) {
            chunk += Header(kSlowType, 0, 4096) + std::string(4096, 'f');
        }
        std::atomic<bool> stop(false);
        std::atomic<int> chunks(0);
        std::thread flood([&] {
            const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < deadline && busy.SendWhole(chunk, stop)) {
                chunks++;
            }
        });
        // The socket's queues are full before the other session is asked anything.
        for (int i = 0; i < 500 && chunks < 4; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const int before = chunks;
        other.Send(Header(1, 0, 5) + "other");
        const bool otherServed = other.WaitForPackages(1);
        const std::string keepalive = busy.Read(6, 5000);
        const int after = chunks;
        stop = true;
        flood.join();
        EXPECT_GE(before, 4);
        EXPECT_TRUE(otherServed);
        EXPECT_EQ(keepalive, Bytes({0x00, 0x02, 0x00, 0x00, 0x05, 0x00}));
        // The flood went on meanwhile: the busy socket was read all along.
        EXPECT_GT(after, before);
        EXPECT_EQ(other.Packages(), std::vector<std::string>{"other"});
    }
    thread.Run([&] { slow.reset(); });
}
