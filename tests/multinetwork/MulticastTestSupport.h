// Test helper: multicast groups and locations of this process (on loopback or on the private network's
// interface), plain sockets that send to a group from a chosen port, and a receiver that records what a
// multicast session hands it.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "channelprotocol/ChannelProtocol.h"
#include "multinetwork/MDMultiSessionCallback.h"
#include "multinetwork/MultiNetworkFactory.h"
#include "multinetwork/MulticastSessionExtend.h"
#include "network/Channel.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/WireBytes.h"
#include "support/NetworkTestSupport.h"
#include "support/PrivateNetwork.h"

namespace dravo_vbn {
namespace test {

// Once per suite that makes multicast sessions.
inline void InitMulticastSessions() {
    InitMultiNetworkFactory();
    // As the user API does before it makes any session.
    SetSendCacheNodes(10);
}

// A plain IPv4 datagram socket bound to host:port with address reuse on; multicast goes out on loopback.
inline int BindRaw(const char* host, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    struct in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof on);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool JoinOnLoopback(int fd, const std::string& group) {
    struct ip_mreq membership = {};
    inet_pton(AF_INET, group.c_str(), &membership.imr_multiaddr);
    membership.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0;
}

inline void SendRaw(int fd, const std::string& host, int port, const std::string& data) {
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
}

// Administratively scoped groups of this process, so suites running side by side never share one.
inline std::string TestGroup(int index) {
    const int pid = static_cast<int>(getpid());
    return "239.255." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(((pid & 0x7f) << 1) + index);
}

// Where the two ends of a pair meet: the local-address prefix that picks the interface, and the groups.
struct TMultiPlace {
    const char* name;
    bool onInterface;
    const char* prefix;
    std::string (*group)(int index);
};

inline std::string InterfaceGroupIPv6(int index) {
    return "ff15::77:" + std::to_string(index + 1);
}

// Link-local scope: the groups that need the interface named in their address.
inline std::string LinkScopeGroupIPv6(int index) {
    return "ff12::77:" + std::to_string(index + 1);
}

// Loopback as before, and the private network's interface in the prefix form for both families.
const TMultiPlace kMultiPlaces[] = {
    {"LoopbackIPv4", false, "127.0.0.1", TestGroup},
    {"InterfaceIPv4", true, "10.77.0.", TestGroup},
    {"InterfaceIPv6", true, "fd00:77:", InterfaceGroupIPv6},
    {"InterfaceIPv6LinkScope", true, "fd00:77:", LinkScopeGroupIPv6},
};

inline void PrintTo(const TMultiPlace& place, std::ostream* out) {
    *out << place.name;
}

// Names the instances of a test suite run at every place.
inline std::string MultiPlaceName(const testing::TestParamInfo<TMultiPlace>& info) {
    return info.param.name;
}

inline std::string MultiLocation(const TMultiPlace& place, int groupIndex, int port) {
    return "multi://" + std::string(place.prefix) + "@" + place.group(groupIndex) + ":" +
           std::to_string(port);
}

// The next datagram the channel delivers into a buffer of size bytes, skipping reads that found nothing
// (dropped datagrams); "<n>" for a failed read n, "<nothing>" when nothing came within the wait.
inline std::string Read(CChannel& channel, int size = 8192) {
    std::vector<char> buffer(static_cast<size_t>(size));
    for (int round = 0; round < 100 && WaitReadable(channel.GetId()); ++round) {
        int n = channel.Read(size, buffer.data());
        if (n != 0) {
            return n > 0 ? std::string(buffer.data(), n) : "<" + std::to_string(n) + ">";
        }
    }
    return "<nothing>";
}

inline std::string HeartbeatBytes() {
    TWireHeader header;
    header.tid = TID_MULTICAST_HEARTBEAT;
    return QrvcBytes(header, "");
}

// What a receiver was given, and when; callbacks may come from the reactor thread.
class CRecordingReceiver : public CMDMultiSessionCallback {
public:
    typedef std::chrono::steady_clock TClock;

    int HandlePackage(CQRVCPackage* package, CMulticastClientApi* source, int topicId) override {
        std::lock_guard<std::mutex> guard(m_lock);
        packages.push_back(ContentOf(package));
        sources.push_back(source);
        topics.push_back(topicId);
        m_changed.notify_all();
        return 0;
    }
    void OnHeartbeat(CQRVCPackage* package) override {
        std::lock_guard<std::mutex> guard(m_lock);
        heartbeats.push_back(ContentOf(package));
        heartbeatTimes.push_back(TClock::now());
        m_changed.notify_all();
    }
    void OnHeartbeatTimeout() override {
        std::lock_guard<std::mutex> guard(m_lock);
        timeoutTimes.push_back(TClock::now());
        m_changed.notify_all();
    }
    void Reset() override {}

    // True once the receiver holds at least the given numbers of packages, heartbeats and timeouts.
    bool WaitFor(size_t packageCount, size_t heartbeatCount, size_t timeoutCount = 0, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            return packages.size() >= packageCount && heartbeats.size() >= heartbeatCount &&
                   timeoutTimes.size() >= timeoutCount;
        });
    }
    int Timeouts() {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(timeoutTimes.size());
    }

    // Read them while no reactor runs the session, or after WaitFor.
    std::vector<std::string> packages;
    std::vector<CMulticastClientApi*> sources;
    std::vector<int> topics;
    std::vector<std::string> heartbeats;
    std::vector<TClock::time_point> heartbeatTimes;
    std::vector<TClock::time_point> timeoutTimes;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

}  // namespace test
}  // namespace dravo_vbn
