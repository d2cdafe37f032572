// The name-server client against test name servers on loopback: the request it sends, replies whole, split
// and malformed, name servers that cannot be reached or do not answer, and the front passes in between.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "nopraapi/mavouserapi/api/TestFront.h"
#include "nopraapi/mavouserapi/api/UserApiProbe.h"
#include "qrvprotocol/ReportCapture.h"
#include "support/CapturedStdout.h"
#include "support/DescriptorShortage.h"

namespace {

using dravo_vbn::CChannelProtocol;
using dravo_vbn::test::CDescriptorShortage;
using dravo_vbn::test::CLoopbackPort;
using dravo_vbn::test::CReportCapture;
using dravo_vbn::test::PutU32;
using dravo_vbn::test::ReadExactly;
using dravo_vbn::test::Require;
using dravo_vbn::test::WriteAll;
using mavo_test::CEventLog;
using mavo_test::CProbeUserApi;
using mavo_test::CRecordingSpi;
using mavo_test::CScratchDir;
using mavo_test::CTestFront;
using mavo_test::kWaitMs;

std::string Text(const std::string& text) {
    std::string s;
    PutU32(&s, static_cast<uint32_t>(text.size() + 1));
    return s + text + std::string(1, '\0');
}

std::string Reply(const std::string& addresses, const std::string& text) {
    std::string s;
    PutU32(&s, 0x2fff0000);
    return s + Text(addresses) + Text(text);
}

// An accepted connection that closes itself.
class CConnection {
public:
    explicit CConnection(int fd) : m_fd(fd) {}
    ~CConnection() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    int Fd() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }

private:
    int m_fd;
};

class NameServerTest : public testing::Test {
protected:
    void SetUp() override { mavo_test::InitOnce(); }
    void TearDown() override {
        if (m_api != nullptr) {
            m_api->Release();
        }
    }

    CProbeUserApi* Make(const char* apiName) {
        m_api = new CProbeUserApi(m_dir.FlowPath(), apiName, &m_log);
        m_api->RegisterSpi(&m_spi);
        return m_api;
    }
    static void Register(CProbeUserApi* api, const std::string& nameServer, const char* userInfo) {
        std::string address = nameServer;
        std::string user = userInfo;
        api->RegisterNameServer(&address[0], &user[0]);
    }
    static void RegisterFront(CProbeUserApi* api, const std::string& front) {
        std::string address = front;
        api->RegisterFront(&address[0]);
    }

    // Runs in the death test's child: the name server answers and lets the client go, and the client's
    // descriptor table is full when its next pass comes, which then fails for want of a descriptor; once
    // descriptors are free the client asks again.
    void AskThroughADescriptorShortage() {
        CReportCapture reports;
        CLoopbackPort nameServer(true);
        CProbeUserApi* api = Make("MduserApi");
        Register(api, nameServer.Location(), "u");
        api->Init(0);
        {
            CConnection connection(nameServer.Accept(kWaitMs));
            Require(ReadExactly(connection.Fd(), 31, kWaitMs).size() == 31, "the first request");
            Require(WriteAll(connection.Fd(), Reply("", "SYM")), "the reply");
            Require(ReadExactly(connection.Fd(), 1, kWaitMs).empty(), "the client lets the name server go");
        }
        // The ended session goes on the API's thread; the undefined-behaviour checker needs descriptors of
        // its own the first time it meets a type, so the table fills once it has gone.
        usleep(kSettleMs * 1000);
        {
            CDescriptorShortage shortage;
            const std::string failed = "Connect to 127.0.0.1:" + std::to_string(nameServer.Port()) + " Error";
            for (int round = 0; round < kShortageRounds && reports.Count(failed) == 0; ++round) {
                Require(shortage.Fill(), "the table stays full");
                usleep(20000);
            }
            Require(reports.Count(failed) == 1, "the pass fails like a refused connect");
            Require(reports.Count(
                        "vbn_frame 4 Can not create socket for tcp CClient, GET_LAST_SOCK_ERROR()=24") == 1,
                    "the failure is reported with the error code");
        }
        CConnection again(nameServer.Accept(kReconnectWaitMs));
        Require(again.Valid(), "asks again once descriptors are free");
        _exit(0);
    }

    // Two passes apart, each after the 5 s pause, with room to spare; the settling well within one pause.
    static const int kReconnectWaitMs = 15000;
    static const int kShortageRounds = kReconnectWaitMs / 20;
    static const int kSettleMs = 500;

    CScratchDir m_dir;
    CEventLog m_log;
    CRecordingSpi m_spi{&m_log};
    CProbeUserApi* m_api = nullptr;
};

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

TEST_F(NameServerTest, AsksThenConnectsToTheFrontsOfASplitReply) {
    CLoopbackPort nameServer(true);
    CTestFront front;
    CProbeUserApi* api = Make("MduserApi");
    Register(api, nameServer.Location(), "ab");
    api->Init(0);

    CConnection connection(nameServer.Accept(kWaitMs));
    ASSERT_TRUE(connection.Valid());
    const std::string expected = std::string("\x1f\xff\x00\x00", 4) + std::string("\x00\x00\x00\x0a", 4) +
                                 std::string("Nopra API\0", 10) + std::string("\x00\x00\x00\x03", 4) +
                                 std::string("ab\0", 3) + std::string("\x00\x00\x00\x03", 4) +
                                 std::string("md\0", 3);
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(ReadExactly(connection.Fd(), 32, kWaitMs), expected);

    // Addresses that are not usable service names are skipped, not parsed into a stop.
    const std::string reply =
        Reply("nonsense\r\nfoo://127.0.0.1:5\r\ntcp://127.0.0.1:0\ntcp127.0.0.1:5\r\n\r\n" +
                  front.Location() + "\r\n",
              "SYM");
    ASSERT_TRUE(WriteAll(connection.Fd(), reply.substr(0, 11)));
    usleep(50000);
    ASSERT_TRUE(WriteAll(connection.Fd(), reply.substr(11)));

    ASSERT_TRUE(front.Accept());
    ASSERT_TRUE(m_log.WaitFor("FrontConnected"));
    EXPECT_EQ(api->NsReplyText(), "SYM");
    // One request per connection; the name server is let go after its reply.
    EXPECT_EQ(ReadExactly(connection.Fd(), 1, kWaitMs), "");
}

TEST_F(NameServerTest, FullDescriptorTableIsAFailedConnectAndTheClientAsksAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(AskThroughADescriptorShortage(), testing::ExitedWithCode(0), "");
}

TEST_F(NameServerTest, MalformedReplyKeepsTheFrontsAndAsksAgain) {
    CLoopbackPort nameServer(true);
    CTestFront front;
    CProbeUserApi* api = Make("TraderApi");
    RegisterFront(api, front.Location());
    Register(api, nameServer.Location(), "u");
    api->Init(0);

    {
        CConnection connection(nameServer.Accept(kWaitMs));
        ASSERT_TRUE(connection.Valid());
        const std::string request = ReadExactly(connection.Fd(), 34, kWaitMs);
        ASSERT_EQ(request.size(), 34u);
        EXPECT_EQ(request.substr(24), std::string("\x00\x00\x00\x06trade\0", 10));
        std::string malformed;
        PutU32(&malformed, 0x2fff0000);
        PutU32(&malformed, 4089);
        malformed += std::string(16, 'x');
        ASSERT_TRUE(WriteAll(connection.Fd(), malformed));
        EXPECT_EQ(ReadExactly(connection.Fd(), 1, kWaitMs), "") << "the name-server session ends";
    }
    // The front list is as it was: the pass after the name server reaches the registered front.
    ASSERT_TRUE(front.Accept());
    ASSERT_TRUE(m_log.WaitFor("FrontConnected"));
    EXPECT_EQ(api->NsReplyText(), "");
    // Losing the front turns back to the name server.
    front.Close();
    ASSERT_TRUE(m_log.WaitFor("FrontDisconnected 0x1001"));
    CConnection again(nameServer.Accept(kWaitMs));
    EXPECT_TRUE(again.Valid());
}

// A failed connect hands on to the next name server and, past the last, to the fronts. Ending the pass at the
// failed connect instead posts no retry and arms no timer: the client would wait for ever.
TEST_F(NameServerTest, UnreachableNameServerHandsOnToTheFronts) {
    CLoopbackPort refusing(false);
    CTestFront front;
    CProbeUserApi* api = Make("MduserApi");
    RegisterFront(api, front.Location());
    Register(api, refusing.Location(), "u");
    api->Init(0);
    ASSERT_TRUE(front.Accept());
    EXPECT_TRUE(m_log.WaitFor("FrontConnected"));
}

// A name server that answers the connect ends the pass: the other is not asked. One that then stays silent
// is given up, and the front pass follows.
TEST_F(NameServerTest, OneConnectEndsThePassAndSilenceEndsTheSession) {
    CLoopbackPort first(true);
    CLoopbackPort second(true);
    CTestFront front;
    CProbeUserApi* api = Make("QryApi");
    RegisterFront(api, front.Location());
    Register(api, first.Location(), "u");
    Register(api, second.Location(), "u");
    api->Init(0);

    // The list is rotated at random: either may be asked.
    int fd = -1;
    CLoopbackPort* other = nullptr;
    for (int i = 0; i < kWaitMs / 100 && fd < 0; i++) {
        if ((fd = first.Accept(50)) >= 0) {
            other = &second;
        } else if ((fd = second.Accept(50)) >= 0) {
            other = &first;
        }
    }
    CConnection connection(fd);
    ASSERT_TRUE(connection.Valid());
    const std::string request = ReadExactly(connection.Fd(), 32, kWaitMs);
    ASSERT_EQ(request.size(), 32u);
    EXPECT_EQ(request.substr(24), std::string("\x00\x00\x00\x04qry\0", 8));
    CConnection unasked(other->Accept(300));
    EXPECT_FALSE(unasked.Valid());

    ASSERT_TRUE(front.Accept());
    EXPECT_TRUE(m_log.WaitFor("QryFrontConnected"));
    EXPECT_EQ(ReadExactly(connection.Fd(), 1, kWaitMs), "") << "the silent name server was let go";
}

// The connection's send buffer keeps each package in one piece, so the whole request is at most that long:
// user information up to the rest is asked with whole. One byte more registers nothing (no name server, no
// user information, no name-server mode: the fronts are tried first) and says so once, with the limit.
TEST_F(NameServerTest, UserInformationUpToTheLongestRequest) {
    struct TCase {
        const char* apiName;
        // The request's bytes besides the user information: magic and three length words, three NULs, the
        // application name "Nopra API" and the kind word.
        size_t fixed;
    };
    const TCase cases[] = {{"MduserApi", 16 + 3 + 9 + 2}, {"TraderApi", 16 + 3 + 9 + 5}};
    for (const TCase& c : cases) {
        const size_t limit = CChannelProtocol::kSendCacheNodeSize - c.fixed;
        for (const size_t length : {limit, limit + 1}) {
            SCOPED_TRACE(std::string(c.apiName) + " " + std::to_string(length));
            CLoopbackPort nameServer(true);
            CTestFront front;
            CEventLog log;
            CRecordingSpi spi(&log);
            // Installed before the API's thread starts and taken away after it ended: the thread reports.
            CReportCapture reports;
            std::unique_ptr<CProbeUserApi, void (*)(CProbeUserApi*)> api(
                new CProbeUserApi(m_dir.FlowPath(), c.apiName, &log), [](CProbeUserApi* a) { a->Release(); });
            api->RegisterSpi(&spi);
            EXPECT_EQ(api->MaxUserInfoLength(), limit);
            RegisterFront(api.get(), front.Location());
            const std::string userInfo(length, 'u');
            testing::internal::CaptureStdout();
            Register(api.get(), nameServer.Location(), userInfo.c_str());
            const std::string printed = dravo_vbn::test::CapturedStdout();
            api->Init(0);

            const std::string refusal = "longer than the " + std::to_string(limit);
            if (length == limit) {
                EXPECT_EQ(printed, "");
                EXPECT_EQ(reports.Count(refusal), 0);
                CConnection connection(nameServer.Accept(kWaitMs));
                ASSERT_TRUE(connection.Valid());
                const std::string request =
                    ReadExactly(connection.Fd(), CChannelProtocol::kSendCacheNodeSize, kWaitMs);
                ASSERT_EQ(request.size(), size_t(CChannelProtocol::kSendCacheNodeSize));
                EXPECT_EQ(request.substr(18, 4 + length + 1), Text(userInfo));
            } else {
                EXPECT_EQ(Occurrences(printed, refusal), 1u) << printed;
                const std::vector<std::string> reported = reports.Lines(refusal);
                ASSERT_EQ(reported.size(), 1u);
                EXPECT_EQ(reported[0].rfind("Connect 4 ", 0), 0u) << reported[0];
                ASSERT_TRUE(front.Accept());
                EXPECT_TRUE(log.WaitFor("FrontConnected"));
                CConnection asked(nameServer.Accept(100));
                EXPECT_FALSE(asked.Valid()) << "the name server was registered";
            }
        }
    }
}

// A refused registration keeps the user information registered before it.
TEST_F(NameServerTest, RefusedUserInformationKeepsTheEarlierOne) {
    CLoopbackPort nameServer(true);
    CProbeUserApi* api = Make("MduserApi");
    Register(api, nameServer.Location(), "ab");
    testing::internal::CaptureStdout();
    Register(api, nameServer.Location(), std::string(api->MaxUserInfoLength() + 1, 'u').c_str());
    dravo_vbn::test::CapturedStdout();
    api->Init(0);
    CConnection connection(nameServer.Accept(kWaitMs));
    ASSERT_TRUE(connection.Valid());
    EXPECT_EQ(ReadExactly(connection.Fd(), 32, kWaitMs).substr(18, 7), Text("ab"));
}

// A name server registered while a front connect is under way: the connect ends as the front connect it
// began as, and the passes go on over both lists, so the front is tried again.
TEST_F(NameServerTest, RegisteredDuringAFrontConnectKeepsTheFrontsTried) {
    CLoopbackPort front(true);
    CLoopbackPort refusing(false);
    CProbeUserApi* api = Make("MduserApi");
    // A TLS front whose handshake waits for the test: the connect stays in flight meanwhile.
    RegisterFront(api, "ssl://127.0.0.1:" + std::to_string(front.Port()));
    api->Init(0);
    {
        CConnection first(front.Accept(kWaitMs));
        ASSERT_TRUE(first.Valid());
        Register(api, refusing.Location(), "u");
        usleep(100 * 1000);
    }
    CConnection again(front.Accept(kWaitMs));
    EXPECT_TRUE(again.Valid()) << "connecting stopped for good";
}

}  // namespace
