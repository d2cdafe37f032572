// The sockets the library makes, in a process started with its standard streams closed: none takes the
// number of a standard stream, and every one is close-on-exec.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "platform/Socket.h"
#include "support/StandardStreamsClosed.h"

namespace {

using dravo_vbn::test::DescriptorFault;

TEST(SocketDescriptorTest, EveryKindOfSocketStaysAboveTheStandardStreams) {
    EXPECT_EQ(
        "", dravo_vbn::test::WithStandardStreamsClosed([] {
            // Each kind is made while the lowest numbers are free.
            std::string faults;
            int first = -1;
            int second = -1;
            dravo_vbn::SocketPair(&first, &second);
            faults += DescriptorFault("socket pair, first", first);
            faults += DescriptorFault("socket pair, second", second);
            dravo_vbn::SocketClose(first);
            dravo_vbn::SocketClose(second);
            const int listener = dravo_vbn::SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            faults += DescriptorFault("socket", listener);

            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            const int client = dravo_vbn::SocketOpen(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                listen(listener, 1) != 0 ||
                getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
                !dravo_vbn::SocketConnect(client, reinterpret_cast<sockaddr*>(&address), length, 5000) ||
                !dravo_vbn::SocketWaitReadable(listener, 5000)) {
                return faults + "no connection to accept";
            }
            faults += DescriptorFault("accepted socket", dravo_vbn::SocketAccept(listener, nullptr, nullptr));
            return faults;
        }));
}

}  // namespace
