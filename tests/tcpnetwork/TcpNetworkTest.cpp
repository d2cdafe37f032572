/*
 * Runs TCP channels over real loopback sockets: listeners and clients are made through the network
 * factory or a client object, then exchange bytes, close, reset or fail to connect. A listener
 * asks for port 0, and the port written back into its service name goes into the locations clients
 * connect to. Accept and Read return at once when there is nothing to take, so the helpers wait
 * for the descriptor to become readable before calling them. Reads and writes share one
 * convention: a positive count, 0 for nothing possible now, -1 for a connection that is gone.
 * Checks that stop the process or exhaust its descriptors run in death-test children.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "network/NetworkFactory.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/DescriptorShortage.h"
#include "support/NetworkTestSupport.h"
#include "tcpnetwork/TcpClient.h"
#include "tcpnetwork/TcpNetworkFactory.h"
#include "tcpnetwork/TcpServer.h"

namespace dravo_vbn {
namespace {

using test::CDescriptorShortage;
using test::CReportCapture;
using test::HasIPv6Loopback;
using test::Require;
using test::WaitReadable;

// A hang catcher: each wait ends on an event, which a sanitized build on a loaded machine may be slow to
// bring.
const int kWaitMs = 20000;

// A listener on an ephemeral loopback port, and the location a client uses to reach it.
class Listener {
public:
    // The name goes to the server by address: port 0 lets the system pick a free port, and the
    // number it picked comes back in m_Name.m_Port, so parallel runs do not collide.
    explicit Listener(const char* location = "tcp://127.0.0.1:0") : m_Name(location, true) {
        m_Server.reset(GetNetworkFactory()->CreateServer(&m_Name));
    }
    std::string Location(const char* host = "127.0.0.1") const {
        return std::string("tcp://") + host + ":" + std::to_string(m_Name.m_Port);
    }
    // Null when no client arrives within kWaitMs; the wait comes first because the server's own
    // Accept gives null while its queue is empty. The caller owns the channel.
    std::unique_ptr<CChannel> Accept() {
        if (!WaitReadable(m_Server->GetId(), kWaitMs)) {
            return nullptr;
        }
        return std::unique_ptr<CChannel>(m_Server->Accept());
    }
    // Declared before m_Server, so it is built before the server that gets its address and
    // destroyed after it.
    CServiceName m_Name;
    std::unique_ptr<CServerBase> m_Server;
};

// Null for a failed connect. The name lives only for the call, while the channel, owned by the
// caller, lives on.
std::unique_ptr<CChannel> Connect(const std::string& location) {
    CServiceName name(location.c_str(), false);
    return std::unique_ptr<CChannel>(GetNetworkFactory()->Connect(&name));
}

// Reads until `expected` bytes arrived or the peer stops sending.
std::string ReadAll(CChannel& channel, size_t expected) {
    std::string received;
    std::vector<char> buffer(65536);
    while (received.size() < expected && WaitReadable(channel.GetId(), kWaitMs)) {
        // One read may take more than is still expected, so the result can be longer than
        // `expected`; comparing whole strings then also catches surplus bytes.
        int n = channel.Read(static_cast<int>(buffer.size()), buffer.data());
        // Only a negative count ends the loop: 0 means nothing was there to read after all, and
        // the loop waits again.
        if (n < 0) {
            break;
        }
        received.append(buffer.data(), n);
    }
    return received;
}

class TcpNetworkTest : public testing::Test {
protected:
    // Runs once before the first test, since connecting needs the factory. The child of a
    // "threadsafe" death test starts the binary anew and passes through here again.
    static void SetUpTestSuite() { InitTcpNetworkFactory(); }
};

TEST_F(TcpNetworkTest, ServerWritesBackPortAndChannelsCarryBytesBothWays) {
    Listener listener;
    ASSERT_GT(listener.m_Name.m_Port, 0);
    // No client has connected yet: Accept must answer null at once instead of blocking.
    EXPECT_EQ(nullptr, listener.m_Server->Accept());

    std::unique_ptr<CChannel> client = Connect(listener.Location());
    ASSERT_NE(nullptr, client);
    std::unique_ptr<CChannel> server = listener.Accept();
    ASSERT_NE(nullptr, server);

    EXPECT_FALSE(client->IsDatagram());
    EXPECT_TRUE(client->IsAvailable());
    EXPECT_STREQ("127.0.0.1", client->GetRemoteAddress());
    EXPECT_EQ(listener.m_Name.m_Port, client->GetRemotePort());
    EXPECT_STREQ("127.0.0.1", client->GetLocalAddress());
    EXPECT_STREQ("127.0.0.1", server->GetRemoteAddress());
    // The numeric address stays 0 although the text address is known, so a caller that needs the
    // peer has to take the text.
    EXPECT_EQ(0u, client->GetRemoteIP());
    EXPECT_EQ(nullptr, client->GetCommonName());

    char buffer[16];
    // Nothing was sent yet, and an idle connection reads as 0, unlike the closed one at the end of
    // the test.
    EXPECT_EQ(0, server->Read(sizeof buffer, buffer));
    EXPECT_EQ(5, client->Write(5, "hello"));
    EXPECT_EQ("hello", ReadAll(*server, 5));
    EXPECT_EQ(3, server->Write(3, "abc"));
    EXPECT_EQ("abc", ReadAll(*client, 3));

    // Closing the peer reads as -1.
    server.reset();
    // Until the close has reached the client a read would still give 0, so the wait has to come
    // before it.
    ASSERT_TRUE(WaitReadable(client->GetId(), kWaitMs));
    EXPECT_EQ(-1, client->Read(sizeof buffer, buffer));
}

TEST_F(TcpNetworkTest, DisconnectClosesOnceAndLaterCallsFail) {
    Listener listener;
    std::unique_ptr<CChannel> client = Connect(listener.Location());
    ASSERT_NE(nullptr, client);
    // Kept because GetId gives 0 once the channel is closed, and the next check needs the old
    // number.
    int fd = client->GetId();
    // False even for the call that does close, so the result does not tell whether anything was
    // closed; the fcntl failing on the old number does.
    EXPECT_FALSE(client->Disconnect());
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    EXPECT_FALSE(client->Disconnect());
    EXPECT_EQ(0, client->GetId());
    char byte;
    EXPECT_EQ(-1, client->Read(1, &byte));
    EXPECT_EQ(-1, client->Write(1, "x"));
    EXPECT_FALSE(client->IsAvailable());
}

TEST_F(TcpNetworkTest, ShortWritesReturnTheCountAndFullBufferGivesZero) {
    Listener listener;
    std::unique_ptr<CChannel> client = Connect(listener.Location());
    ASSERT_NE(nullptr, client);
    std::unique_ptr<CChannel> server = listener.Accept();
    ASSERT_NE(nullptr, server);
    // With a small send buffer and a peer that does not read yet, a megabyte cannot fit, so the
    // first write has to come up short.
    int small = 4096;
    setsockopt(client->GetId(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // The i / 251 term keeps 256-byte blocks from being alike: byte 0 is 0, but byte 256 is
        // 1792 + 1 = 1793, cut to 1. A lost or repeated block then shows in the comparison.
        data[i] = static_cast<char>(i * 7 + i / 251);
    }
    int first = client->Write(static_cast<int>(data.size()), data.data());
    ASSERT_GT(first, 0);
    ASSERT_LT(first, static_cast<int>(data.size()));
    size_t sent = first;
    int n;
    // Each round offers only the rest, from the first byte not yet taken, until the buffers on
    // both sides are full.
    while ((n = client->Write(static_cast<int>(data.size() - sent), data.data() + sent)) > 0) {
        sent += n;
    }
    EXPECT_EQ(0, n);
    // Bytes must be left over, or the 0 above might only be the answer to an empty write.
    ASSERT_LT(sent, data.size());

    // Exactly the bytes the counts claimed must arrive, in order: a count too high or too low
    // would show here.
    std::string received = ReadAll(*server, sent);
    EXPECT_EQ(data.substr(0, sent), received);
}

TEST_F(TcpNetworkTest, ResetPeerGivesMinusOneWithoutSigpipe) {
    // Only the send flag may protect the process here.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    struct sigaction previous;
    // The default action kills the process, so a SIGPIPE from a write below cannot go unnoticed.
    // The former action is kept and restored at the end, as the setting belongs to the whole
    // process.
    sigaction(SIGPIPE, &defaultAction, &previous);

    Listener listener;
    std::unique_ptr<CChannel> client = Connect(listener.Location());
    ASSERT_NE(nullptr, client);
    std::unique_ptr<CChannel> server = listener.Accept();
    ASSERT_NE(nullptr, server);
    // Linger on with zero seconds makes the close send a reset instead of an orderly end.
    struct linger abort = {1, 0};
    setsockopt(server->GetId(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    server.reset();

    ASSERT_TRUE(WaitReadable(client->GetId(), kWaitMs));
    // Two writes, because they fail differently on Linux: the first uses up the pending reset
    // error, the second meets a broken pipe, which raises SIGPIPE unless the send suppresses it.
    EXPECT_EQ(-1, client->Write(4, "ping"));
    EXPECT_EQ(-1, client->Write(4, "ping"));
    char buffer[4];
    EXPECT_EQ(-1, client->Read(sizeof buffer, buffer));

    sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(TcpNetworkTest, RefusedConnectGivesNullWithErrorText) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(probe, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<struct sockaddr*>(&address), &length);
    // The bind served only to learn a free port; once closed, nothing listens there and loopback
    // refuses the connect at once.
    close(probe);

    CServiceName name(("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), false);
    // Made directly, not through the factory, because the error text is read from the client
    // object.
    CTcpClient client;
    EXPECT_EQ(nullptr, client.Connect(&name));
    EXPECT_STREQ("Can not connect to CServer", client.m_ErrorText);
    // The application is told why, as of every other failed connect.
    EXPECT_STREQ("connect", client.GetFault().call);
    EXPECT_STREQ(strerror(ECONNREFUSED), client.GetFault().reason);
}

TEST_F(TcpNetworkTest, SilentPeerTimesOut) {
    // A listener whose accept queue is full drops further handshakes: the connect never completes.
    int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listenFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address));
    // Even a backlog of 0 lets Linux queue a connection or so, and nothing here ever accepts.
    ASSERT_EQ(0, listen(listenFd, 0));
    socklen_t length = sizeof address;
    getsockname(listenFd, reinterpret_cast<struct sockaddr*>(&address), &length);
    CServiceName name(("tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str(), false);

    std::vector<std::unique_ptr<CChannel>> fillers;
    const char* errorText = nullptr;
    TConnectFault fault;
    // Connects that still fit the queue succeed and are kept open to hold their places; the first
    // one left without an answer sets the error text and ends the loop. This relies on m_ErrorText
    // staying null after a success.
    for (int i = 0; i < 8 && errorText == nullptr; ++i) {
        CTcpClient client(300);
        CChannel* channel = client.Connect(&name);
        errorText = client.m_ErrorText;
        fault = client.GetFault();
        if (channel != nullptr) {
            fillers.emplace_back(channel);
        }
    }
    EXPECT_STREQ("Can not connect to CServer", errorText);
    EXPECT_STREQ("connect", fault.call);
    EXPECT_STREQ(strerror(ETIMEDOUT), fault.reason);
    EXPECT_LT(fillers.size(), 8u);
    close(listenFd);
}

TEST_F(TcpNetworkTest, NamesAndBadPortsAreFailedConnectsNotStops) {
    // A live listener makes the cases strict. Its port plus 65536 would, cut to 16 bits, be its
    // own port again (40000 gives 105536, cut to 40000), so a connect that only truncated would
    // succeed; so might "localhost" if it were looked up.
    Listener listener;
    // Each can never connect, however often it is tried: the fault says why, so the application hears of it.
    const struct {
        std::string location;
        const char* call;
        const char* reason;  // null: any text of the system's
    } cases[] = {
        // The plain form takes only dotted addresses: a host name is not looked up.
        {listener.Location("localhost"), "inet_aton",
         "not a dotted IPv4 address (host names are not looked up)"},
        {"tcp://127.0.0.1:" + std::to_string(listener.m_Name.m_Port + 65536), "port", "not in 1 to 65535"},
        {"tcp://127.0.0.1:-1", "port", "not in 1 to 65535"},
        {"tcp://::1:70000", "port", "not in 1 to 65535"},
        // The IPv6 form resolves names; a name that cannot be resolved fails the connect.
        {"tcp://no:such..host:5000", "getaddrinfo", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        CServiceName name(c.location.c_str(), false);
        CTcpClient client;
        EXPECT_EQ(nullptr, client.Connect(&name));
        EXPECT_STREQ("Can not connect to CServer", client.m_ErrorText);
        EXPECT_STREQ(c.call, client.GetFault().call);
        // The resolver's wording differs between systems, so there the text only has to be
        // non-empty.
        if (c.reason != nullptr) {
            EXPECT_STREQ(c.reason, client.GetFault().reason);
        } else {
            EXPECT_STRNE("", client.GetFault().reason);
        }
    }
}

// Runs in a death test's child. EXPECT_EXIT matches standard error only, so standard output is
// joined to it first; if the connect returned, the test would fail because the child did not exit.
void ConnectWithStdoutOnStderr(const char* location) {
    dup2(2, 1);
    InitTcpNetworkFactory();
    CServiceName name(location, false);
    GetNetworkFactory()->Connect(&name);
}

TEST_F(TcpNetworkTest, MissingPortAndUnknownChannelStop) {
    EXPECT_EXIT(ConnectWithStdoutOnStderr("tcp://127.0.0.1"), testing::ExitedWithCode(1),
                "DesignError:Invalid port in line");
    // Port 0, which a listener may ask for, is as invalid for a client as a missing one.
    EXPECT_EXIT(ConnectWithStdoutOnStderr("tcp://::1:0"), testing::ExitedWithCode(1), "Invalid port");
    // The channel name is matched with its case: "TCP" is not "tcp".
    EXPECT_EXIT(ConnectWithStdoutOnStderr("TCP://127.0.0.1:5000"), testing::ExitedWithCode(1),
                "Unknown channel in CServiceName");
}

// Runs in the death test's child: with no descriptor free the connect of each form fails and is reported,
// as a failed name lookup is, with its error code; once a descriptor is free the connect works. The connects
// made first, with descriptors free, also let the undefined-behaviour checker meet every type involved: its
// check needs descriptors of its own.
void ConnectWithAFullDescriptorTable(const std::string& location, const std::string& v6Location) {
    CReportCapture reports;
    Require(Connect(location) != nullptr, "connects");
    Require(
        Connect("tcp://no:such..host:5000") == nullptr && reports.Count("vbn_frame 4 getaddrinfo error") == 1,
        "a failed name lookup");
    CServiceName v6Name(v6Location.c_str(), false);
    TConnectFault fault;
    {
        CDescriptorShortage shortage;
        Require(Connect(location) == nullptr, "no IPv4 connect without a descriptor");
        // Goes to the factory itself, since the Connect helper has no way to hand out the fault.
        Require(GetNetworkFactory()->Connect(&v6Name, &fault) == nullptr,
                "no IPv6 connect without a descriptor");
    }
    Require(fault.call != nullptr && std::string(fault.call) == "socket" &&
                std::string(fault.reason) == strerror(EMFILE),
            "the shortage is the fault, with the system's text");
    // 24 is EMFILE on Linux; one report comes from the IPv4 form and one from the IPv6 form.
    Require(reports.Count("vbn_frame 4 Can not create socket for tcp CClient, GET_LAST_SOCK_ERROR()=24") == 2,
            "both failures reported with the error code");
    Require(Connect(location) != nullptr, "connects once a descriptor is free");
    // The exit code 0 that the parent expects is given only here, after the last check.
    _exit(0);
}

TEST_F(TcpNetworkTest, FullDescriptorTableIsAFailedConnect) {
    // The child starts the binary again and runs this test up to the EXPECT_EXIT, so it connects
    // to a listener of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Listener listener;
    EXPECT_EXIT(ConnectWithAFullDescriptorTable(listener.Location(), listener.Location("::1")),
                testing::ExitedWithCode(0), "");
}

TEST_F(TcpNetworkTest, IPv6LoopbackAndMappedIPv4) {
    if (!HasIPv6Loopback()) {
        GTEST_SKIP() << "no IPv6 loopback";
    }
    Listener v6("tcp://::1:0");
    ASSERT_GT(v6.m_Name.m_Port, 0);
    std::unique_ptr<CChannel> client = Connect(v6.Location("::1"));
    ASSERT_NE(nullptr, client);
    EXPECT_STREQ("::1", client->GetRemoteAddress());
    EXPECT_EQ(v6.m_Name.m_Port, client->GetRemotePort());
    std::unique_ptr<CChannel> accepted = v6.Accept();
    ASSERT_NE(nullptr, accepted);
    EXPECT_STREQ("::1", accepted->GetRemoteAddress());

    // A dual-stack listener sees an IPv4 peer as a mapped address and shows its dotted part.
    Listener any("tcp://:::0");
    ASSERT_GT(any.m_Name.m_Port, 0);
    std::unique_ptr<CChannel> v4client = Connect(any.Location("127.0.0.1"));
    ASSERT_NE(nullptr, v4client);
    std::unique_ptr<CChannel> mapped = any.Accept();
    ASSERT_NE(nullptr, mapped);
    EXPECT_STREQ("127.0.0.1", mapped->GetRemoteAddress());
    EXPECT_EQ(2, v4client->Write(2, "ok"));
    EXPECT_EQ("ok", ReadAll(*mapped, 2));
}

// Guards against waits built on select, whose descriptor set ends at 1024.
TEST_F(TcpNetworkTest, DescriptorsAbove1024Work) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) {
        GTEST_SKIP() << "descriptor limit too low";
    }
    // Only the soft limit is raised, which needs no privilege up to the hard one; 1200 leaves room
    // above the 1100 filled below.
    if (limit.rlim_cur < 1200) {
        struct rlimit raised = limit;
        raised.rlim_cur = 1200;
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    Listener listener;
    // Fill every free slot up to 1100, then free the two highest for the client and the accepted socket.
    std::vector<int> fillers;
    int fd;
    do {
        fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        fillers.push_back(fd);
    } while (fd < 1100);
    // A new descriptor takes the lowest free number, so with, say, 1099 and 1100 freed, the client
    // gets 1099 and the accepted socket 1100. The listener was made before the filling and keeps a
    // low number.
    for (int i = 0; i < 2; ++i) {
        close(fillers.back());
        fillers.pop_back();
    }

    std::unique_ptr<CChannel> client = Connect(listener.Location());
    ASSERT_NE(nullptr, client);
    EXPECT_GT(client->GetId(), 1024);
    std::unique_ptr<CChannel> server = listener.Accept();
    ASSERT_NE(nullptr, server);
    EXPECT_GT(server->GetId(), 1024);
    EXPECT_EQ(4, client->Write(4, "high"));
    EXPECT_EQ("high", ReadAll(*server, 4));

    for (int filler : fillers) {
        close(filler);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace
}  // namespace dravo_vbn
