/*
 * Location strings are split into channel, host, port and path, and tables of inputs pin down the
 * result for odd forms as well. Bad input is met in two ways: the constructor prints a message and
 * carries on, or ends the process, while Validate returns false with a reason and prints nothing.
 * Validate also needs the channel to be registered, so a minimal factory is added for it.
 */
#include "network/ServiceName.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "network/NetworkFactory.h"
#include "support/CapturedStdout.h"

namespace dravo_vbn {
namespace {

// One input with the expected parts; portMessage tells whether the constructor is to print its
// invalid-port line.
struct ParseCase {
    const char* location;
    bool allowNoPort;
    const char* channel;
    const char* host;
    int port;
    const char* path;
    bool ipv6;
    bool portMessage;
};

// The message depends on the port being 0 with allowNoPort false, so -5 passes silently. A host
// with more than one colon counts as IPv6 and is split at the last one: "a:b:c" gives host "a:b"
// and port 0. In "h/x:5" the slash comes first, so "x:5" is the path. Digits are read up to the
// first other character ("12ab" gives 12), and a number too large becomes INT_MAX.
const ParseCase kParseCases[] = {
    {"tcp://127.0.0.1:5000", false, "tcp", "127.0.0.1", 5000, "", false, false},
    {"tcp://10.0.0.1:5000/abc", false, "tcp", "10.0.0.1", 5000, "abc", false, false},
    {"tcp://server", false, "tcp", "server", 0, "", false, true},
    {"tcp://127.0.0.1:0", true, "tcp", "127.0.0.1", 0, "", false, false},
    {"tcp://127.0.0.1:0", false, "tcp", "127.0.0.1", 0, "", false, true},
    {"multi://10.0.0.5@239.1.1.1:7000", false, "multi", "10.0.0.5@239.1.1.1", 7000, "", false, false},
    {"tcp://fe80::1:5000", false, "tcp", "fe80::1", 5000, "", true, false},
    {"tcp://fe80::1/5000", false, "tcp", "fe80::1", 5000, "", true, false},
    {"tcp://::1", false, "tcp", ":", 1, "", true, false},
    {"tcp://a:b:c", false, "tcp", "a:b", 0, "", true, true},
    {"localhost", false, "localhost", "", 0, "", false, false},
    {"tcp://h:12ab", false, "tcp", "h", 12, "", false, false},
    {"tcp://h:-5", false, "tcp", "h", -5, "", false, false},
    {"tcp://h: 77", false, "tcp", "h", 77, "", false, false},
    {"tcp://h/x:5", false, "tcp", "h", 0, "x:5", false, true},
    {"tcp://h:99999999999999", false, "tcp", "h", INT_MAX, "", false, false},
    {"TCP://127.0.0.1:5000", false, "TCP", "127.0.0.1", 5000, "", false, false},
};

TEST(ServiceNameTest, ParsesEveryForm) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(std::string(c.location) + (c.allowNoPort ? " (port optional)" : ""));
        // Capturing has to begin before the constructor, which is where the message is printed.
        testing::internal::CaptureStdout();
        CServiceName name(c.location, c.allowNoPort);
        std::string printed = dravo_vbn::test::CapturedStdout();
        EXPECT_STREQ(c.location, name.m_Location);
        EXPECT_STREQ(c.channel, name.m_Channel);
        EXPECT_STREQ(c.host, name.m_Host);
        EXPECT_EQ(c.port, name.m_Port);
        EXPECT_STREQ(c.path, name.m_Path);
        EXPECT_EQ(c.ipv6, name.m_IsIPv6);
        if (c.portMessage) {
            // The two escaped bytes are part of the exact text compared, and the space after them
            // ends the last hex escape.
            EXPECT_EQ("Invalid port\xA3\xA1 ServiceName string: " + std::string(c.location) + "\n", printed);
        } else {
            EXPECT_EQ("", printed);
        }
    }
}

TEST(ServiceNameTest, PortIsWritable) {
    testing::internal::CaptureStdout();
    CServiceName name("tcp://127.0.0.1:0", true);
    dravo_vbn::test::CapturedStdout();
    name.m_Port = 4321;
    EXPECT_EQ(4321, name.m_Port);
    // Changing the port leaves the original location text as it was.
    EXPECT_STREQ("tcp://127.0.0.1:0", name.m_Location);
}

// The fatal stops print to standard output; death tests match standard error, so point one at the other.
void ParseWithStdoutOnStderr(const char* location) {
    dup2(2, 1);
    CServiceName name(location, false);
}

// A colon not followed by two slashes is fatal, and so is an empty or null location. A name
// without any colon, like "localhost" in the table above, is not.
TEST(ServiceNameDeathTest, MisuseByTheApplicationStops) {
    EXPECT_EXIT(ParseWithStdoutOnStderr("tcp:/127.0.0.1:5000"), testing::ExitedWithCode(1),
                "RuntimeError:Invalid location in line");
    EXPECT_EXIT(ParseWithStdoutOnStderr("tcp:127.0.0.1:5000"), testing::ExitedWithCode(1),
                "Invalid location");
    EXPECT_EXIT(ParseWithStdoutOnStderr(""), testing::ExitedWithCode(1),
                "DesignError:empty location for service name");
    EXPECT_EXIT(ParseWithStdoutOnStderr(nullptr), testing::ExitedWithCode(1),
                "empty location for service name");
}

// A stand-in for the "tcp" factory, so that the checked form sees a registered channel.
class CNamedFactory : public CNetworkFactory {
public:
    explicit CNamedFactory(const char* channel) : CNetworkFactory(channel) {}
};

struct ValidateCase {
    const char* location;
    const char* reason;  // null: valid
};

// The channel is checked before the port: "localhost" fails as unknown, while "tcp" is registered
// and fails only for its missing port. Valid ports run from 1 to 65535, so -5 is refused here
// although the constructor takes it. The "udp" row needs a program in which no factory for that
// channel is registered.
const ValidateCase kValidateCases[] = {
    {"tcp://127.0.0.1:5000", nullptr},
    {"tcp://127.0.0.1:65535/path", nullptr},
    {"tcp://fe80::1:1", nullptr},
    {"tcp://h:1", nullptr},
    {"udp://127.0.0.1:5000", "Unknown channel in CServiceName"},
    {"TCP://127.0.0.1:5000", "Unknown channel in CServiceName"},
    {"localhost", "Unknown channel in CServiceName"},
    {"tcp", "Invalid port"},
    {"tcp:/127.0.0.1:5000", "Invalid location"},
    {"tcp:x", "Invalid location"},
    {"", "empty location for service name"},
    {nullptr, "empty location for service name"},
    {"tcp://127.0.0.1", "Invalid port"},
    {"tcp://127.0.0.1:0", "Invalid port"},
    {"tcp://127.0.0.1:-5", "Invalid port"},
    {"tcp://127.0.0.1:65536", "Invalid port"},
    {"tcp://127.0.0.1:99999999999999", "Invalid port"},
    {"tcp://h/x:5", "Invalid port"},
};

TEST(ServiceNameTest, CheckedFormReportsBadNamesFromOutside) {
    // Static because it stays in the chain after the test ends; the flag keeps a repeated run from
    // registering it twice.
    static CNamedFactory tcpFactory("tcp");
    static bool registered = false;
    if (!registered) {
        tcpFactory.Register();
        registered = true;
    }
    testing::internal::CaptureStdout();
    for (const ValidateCase& c : kValidateCases) {
        SCOPED_TRACE(c.location != nullptr ? c.location : "(null)");
        // A marker value, so the check for null shows that Validate clears the reason on success
        // rather than leaving it alone.
        const char* reason = "unchanged";
        bool valid = CServiceName::Validate(c.location, &reason);
        EXPECT_EQ(c.reason == nullptr, valid);
        if (c.reason == nullptr) {
            EXPECT_EQ(nullptr, reason);
        } else {
            EXPECT_STREQ(c.reason, reason);
        }
    }
    // One capture spans the whole table, so a single line printed for any row would fail here.
    EXPECT_EQ("", dravo_vbn::test::CapturedStdout());
}

}  // namespace
}  // namespace dravo_vbn
