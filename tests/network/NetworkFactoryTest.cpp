/*
 * The base channel's connection state and the chain of network factories are tested with fakes
 * that open no sockets. Fake factories are registered once in the process-wide chain, and a
 * request travels along it until a factory serves the channel name. Two globals record which
 * factory answered and how many clients were deleted; they are cleared before each fixture test. A
 * name that no factory serves ends the process, so those cases run in death-test children.
 */
#include "network/NetworkFactory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "network/Channel.h"

namespace dravo_vbn {
namespace {

class CCountingChannel : public CChannel {
public:
    explicit CCountingChannel(int socket) : CChannel(true, socket) {}
    // Disconnect has to be called from this class: once the base destructor runs, virtual calls no
    // longer reach DisconnectImp here.
    ~CCountingChannel() override { Disconnect(); }

    int m_Disconnects = 0;
    bool m_CheckResult = true;

protected:
    int ReadImp(int size, char*) override { return size; }
    int WriteImp(int length, const char*) override { return length; }
    bool Available() override { return true; }
    // Counts the calls and returns false, which the test sees again as the result of Disconnect.
    // The socket number is just a value and is not closed.
    bool DisconnectImp() override {
        ++m_Disconnects;
        m_Socket = -1;
        return false;
    }
    bool CheckConnectionImp() override { return m_CheckResult; }
};

TEST(ChannelTest, DisconnectsOnceAndFailsAfterwards) {
    CCountingChannel channel(7);
    char buffer[8];
    EXPECT_TRUE(channel.IsDatagram());
    EXPECT_TRUE(channel.IsAvailable());
    EXPECT_EQ(7, channel.GetId());
    EXPECT_EQ(8, channel.Read(8, buffer));
    EXPECT_EQ(3, channel.Write(3, "abc"));

    EXPECT_FALSE(channel.Disconnect());
    // The second call must not reach DisconnectImp again, so the counter stays at 1.
    EXPECT_FALSE(channel.Disconnect());
    EXPECT_EQ(1, channel.m_Disconnects);
    EXPECT_EQ(-1, channel.Read(8, buffer));
    EXPECT_EQ(-1, channel.Write(3, "abc"));
    EXPECT_FALSE(channel.IsAvailable());
    EXPECT_FALSE(channel.CheckConnection());
    // GetId gives 0 after the disconnect, although the socket member holds -1.
    EXPECT_EQ(0, channel.GetId());
}

TEST(ChannelTest, FailedCheckEndsTheConnectionForGood) {
    CCountingChannel channel(7);
    channel.m_CheckResult = false;
    EXPECT_FALSE(channel.CheckConnection());
    // Even though the check would now succeed, the channel stays down: one failed check is final.
    channel.m_CheckResult = true;
    EXPECT_FALSE(channel.CheckConnection());
    EXPECT_EQ(-1, channel.Write(1, "x"));
    EXPECT_STREQ("", channel.GetRemoteAddress());
    EXPECT_EQ(nullptr, channel.GetCommonName());
}

// Channel names of the factories that created a client or server, in order of the requests.
std::vector<std::string> g_Served;
int g_ClientsDeleted = 0;

class CFakeClient : public CClientBase {
public:
    explicit CFakeClient(bool succeed) : m_Succeed(succeed) {}
    ~CFakeClient() override { ++g_ClientsDeleted; }
    CChannel* Connect(CServiceName*) override {
        m_ErrorText = m_Succeed ? nullptr : "failed";
        return m_Succeed ? new CCountingChannel(9) : nullptr;
    }

private:
    bool m_Succeed;
};

class CFakeServer : public CServerBase {
public:
    explicit CFakeServer(CServiceName* name) : CServerBase(name) {}
    CChannel* Accept() override { return nullptr; }
    int GetId() override { return 0; }
};

// Serves one channel name; clients of "*-fail" channels fail their connect.
class CFakeFactory : public CNetworkFactory {
public:
    explicit CFakeFactory(const char* channel) : CNetworkFactory(channel), m_Channel(channel) {}
    CClientBase* CreateClient(CServiceName* name) override {
        // Handing a foreign name to the base class is what passes the request along the chain;
        // without it the search would stop at this factory.
        if (!Serves(name)) {
            return CNetworkFactory::CreateClient(name);
        }
        g_Served.push_back(m_Channel);
        // For "second-fail" the search finds "-fail" at position 6, so the client is told to fail.
        return new CFakeClient(m_Channel.find("-fail") == std::string::npos);
    }
    CServerBase* CreateServer(CServiceName* name) override {
        if (!Serves(name)) {
            return CNetworkFactory::CreateServer(name);
        }
        g_Served.push_back(m_Channel);
        return new CFakeServer(name);
    }

private:
    std::string m_Channel;
};

class NetworkFactoryTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The factories are static because the chain keeps using them after this function returns.
        // The flag prevents a second registration when the suite is repeated in one process.
        static CFakeFactory first("first");
        static CFakeFactory second("second");
        static CFakeFactory failing("second-fail");
        static bool registered = false;
        if (!registered) {
            first.Register();
            second.Register();
            failing.Register();
            registered = true;
        }
    }
    void SetUp() override {
        g_Served.clear();
        g_ClientsDeleted = 0;
    }
};

TEST_F(NetworkFactoryTest, ChainPassesRequestsToTheServingFactory) {
    CServiceName first("first://127.0.0.1:1", false);
    CServiceName second("second://127.0.0.1:1", false);
    CChannel* channel = GetNetworkFactory()->Connect(&first);
    ASSERT_NE(nullptr, channel);
    // The channel belongs to the caller, whereas Connect has already deleted the client that made
    // it, hence the count of 1 below.
    delete channel;
    CServerBase* server = GetNetworkFactory()->CreateServer(&second);
    ASSERT_NE(nullptr, server);
    // The server holds the caller's pointer and no copy, so the name has to outlive the server.
    EXPECT_EQ(&second, server->m_ServiceName);
    EXPECT_EQ(nullptr, server->m_ErrorText);
    delete server;
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), g_Served);
    EXPECT_EQ(1, g_ClientsDeleted);
    EXPECT_TRUE(GetNetworkFactory()->ServesChannel("first"));
    // Channel names are matched with regard to case.
    EXPECT_FALSE(GetNetworkFactory()->ServesChannel("FIRST"));
}

TEST_F(NetworkFactoryTest, FailedConnectGivesNullAndDeletesTheClient) {
    CServiceName name("second-fail://127.0.0.1:1", false);
    EXPECT_EQ(nullptr, GetNetworkFactory()->Connect(&name));
    // The client is deleted on the failure path too, so a failed connect leaves nothing for the
    // caller to free.
    EXPECT_EQ(1, g_ClientsDeleted);
}

void ConnectWithStdoutOnStderr(const char* location) {
    // Sends standard output to standard error, where the death test looks for the message. Call it
    // only inside EXPECT_EXIT, or the whole test program stays redirected.
    dup2(2, 1);
    CServiceName name(location, false);
    GetNetworkFactory()->Connect(&name);
}

void CreateServerWithStdoutOnStderr(const char* location) {
    dup2(2, 1);
    CServiceName name(location, false);
    GetNetworkFactory()->CreateServer(&name);
}

TEST_F(NetworkFactoryTest, UnservedChannelStopsAtTheTerminal) {
    EXPECT_EXIT(ConnectWithStdoutOnStderr("FIRST://127.0.0.1:1"), testing::ExitedWithCode(1),
                "RuntimeError:Unknown channel in CServiceName");
    // Without a scheme the whole string becomes the channel name, and no factory serves
    // "localhost".
    EXPECT_EXIT(ConnectWithStdoutOnStderr("localhost"), testing::ExitedWithCode(1),
                "Unknown channel in CServiceName");
    EXPECT_EXIT(CreateServerWithStdoutOnStderr("third://127.0.0.1:1"), testing::ExitedWithCode(1),
                "Unknown channel in CServiceName");
}

}  // namespace
}  // namespace dravo_vbn
