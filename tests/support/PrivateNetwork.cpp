/*
 * Moves the process into a network namespace of its own, brings loopback up, creates a veth pair
 * and checks that multicast really comes back on it. Findings are kept as two texts, one for the
 * namespace and one for the interface, where an empty text means present; the helpers pass such
 * texts up, and the first failure ends the set-up. MakePrivateNetwork has to run before the two
 * query functions can report success. It also leaves both texts in the environment, where a death
 * test's child reads them instead of setting anything up.
 */
#include "support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/Netlink.h"

namespace dravo_vbn {
namespace test {

namespace {

// The other end of the pair: it only gives the interface a carrier, and takes no part in IPv6.
const char kPeer[] = "kesto1";
const char kProbeGroupIPv4[] = "239.255.77.1";
const char kProbeGroupIPv6[] = "ff15::77";
// With kProbeWaitMs this bounds one probe's waiting to about 100 * 20 ms = 2 s.
const int kProbeRounds = 100;
const int kProbeWaitMs = 20;

// What a death test's child takes from its parent, which made the namespace the child runs in.
const char kNetworkVariable[] = "KESTO_TEST_NETWORK_MISSING";
const char kInterfaceVariable[] = "KESTO_TEST_INTERFACE_MISSING";

const char kNotMade[] = "no private network namespace: the test main did not make one";

// Empty once present.
std::string g_networkMissing = kNotMade;
// Both start as missing, so a process that never calls MakePrivateNetwork skips its network tests
// instead of running them on the machine's own network.
std::string g_interfaceMissing = kNotMade;

// Reads errno, so call it straight after the failure, before another call can change it.
std::string Reason(const std::string& what) {
    return what + ": " + strerror(errno);
}

// Opens existing files only, and counts a partial write as failure: the kernel takes a uid_map or
// gid_map in a single write, so the rest could not follow in a second one.
bool WriteFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

// Root inside, as the caller outside, so that files and sockets behave as before.
std::string MapUser(uid_t uid, gid_t gid) {
    // Has to come before gid_map: the kernel refuses a group map from an unprivileged process
    // until setgroups is denied. ENOENT is let pass for kernels that do not have this file.
    if (!WriteFile("/proc/self/setgroups", "deny") && errno != ENOENT) {
        return Reason("/proc/self/setgroups");
    }
    // The fields are first ID inside, first ID outside and count: for uid 1000 the line is "0 1000
    // 1", so root inside is user 1000 outside and no other user is mapped.
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) {
        return Reason("/proc/self/uid_map");
    }
    if (!WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return Reason("/proc/self/gid_map");
    }
    return "";
}

std::string EnterNamespace() {
    // Both IDs are read before unshare, because in a new user namespace without maps they would
    // come back as the overflow ID.
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) {
        return MapUser(uid, gid);
    }
    // Kept now, since the second unshare overwrites errno; if both fail, the result gives both
    // reasons.
    const std::string withUser = Reason("unshare(CLONE_NEWUSER | CLONE_NEWNET)");
    if (unshare(CLONE_NEWNET) == 0) {
        return "";
    }
    return withUser + "; " + Reason("unshare(CLONE_NEWNET)");
}

// Copies the text, so that it outlives the CNetlink that owns it.
std::string Failed(const char* failure) {
    return failure != nullptr ? failure : "";
}

int IndexOf(const char* name) {
    return static_cast<int>(if_nametoindex(name));
}

// Ties both directions to the given interface: the receiver joins the group there and the sender's
// multicast leaves there, whatever the routes say. IPv4 takes the same ip_mreqn for both options,
// while IPv6 wants a bare index for the sender.
bool JoinAndPick(int receiver, int sender, int family, const void* group, int index) {
    if (family == AF_INET) {
        struct ip_mreqn membership = {};
        memcpy(&membership.imr_multiaddr, group, sizeof membership.imr_multiaddr);
        membership.imr_ifindex = index;
        return setsockopt(receiver, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
               setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &membership, sizeof membership) == 0;
    }
    struct ipv6_mreq membership = {};
    memcpy(&membership.ipv6mr_multiaddr, group, sizeof membership.ipv6mr_multiaddr);
    membership.ipv6mr_interface = static_cast<unsigned>(index);
    return setsockopt(receiver, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) == 0 &&
           setsockopt(sender, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) == 0;
}

// Empty once a datagram sent to a group on the interface comes back to a socket joined there: the
// interface's carrier and its IPv6 set-up arrive a moment after it is up.
std::string ProbeMulticast(int family, int index) {
    const std::string what =
        std::string(family == AF_INET ? "IPv4" : "IPv6") + " multicast on " + kPrivateInterface;
    unsigned char group[sizeof(struct in6_addr)];
    inet_pton(family, family == AF_INET ? kProbeGroupIPv4 : kProbeGroupIPv6, group);
    struct sockaddr_storage address = {};
    socklen_t length;
    if (family == AF_INET) {
        struct sockaddr_in* ipv4 = reinterpret_cast<struct sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        memcpy(&ipv4->sin_addr, group, sizeof ipv4->sin_addr);
        length = sizeof *ipv4;
    } else {
        struct sockaddr_in6* ipv6 = reinterpret_cast<struct sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        memcpy(&ipv6->sin6_addr, group, sizeof ipv6->sin6_addr);
        length = sizeof *ipv6;
    }
    const int receiver = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sender = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::string missing;
    // Binding with port 0 lets the kernel choose a free port; getsockname then writes it into
    // address, which so becomes the group and port that the probe is sent to.
    if (receiver < 0 || sender < 0 ||
        bind(receiver, reinterpret_cast<struct sockaddr*>(&address), length) != 0 ||
        getsockname(receiver, reinterpret_cast<struct sockaddr*>(&address), &length) != 0 ||
        !JoinAndPick(receiver, sender, family, group, index)) {
        missing = Reason(what);
    } else {
        missing = what + ": nothing came back";
        for (int round = 0; round < kProbeRounds && !missing.empty(); ++round) {
            // Sent anew in each round, because a datagram sent before the interface is ready is
            // lost; a send that fails this early costs just one round.
            sendto(sender, "probe", 5, 0, reinterpret_cast<struct sockaddr*>(&address), length);
            struct pollfd entry = {receiver, POLLIN, 0};
            if (poll(&entry, 1, kProbeWaitMs) == 1) {
                missing.clear();
            }
        }
    }
    close(receiver);
    close(sender);
    return missing;
}

std::string MakeInterface(CNetlink& netlink) {
    std::string missing = Failed(netlink.AddVethPair(kPrivateInterface, kPeer));
    if (!missing.empty()) {
        return missing;
    }
    const int index = IndexOf(kPrivateInterface);
    const int peer = IndexOf(kPeer);
    const std::string conf = "/proc/sys/net/ipv6/conf/";
    // Only the one permanent address below, so the IPv6 prefix picks it and its source never waits.
    if (!WriteFile(conf + kPeer + "/disable_ipv6", "1")) {
        return Reason(conf + kPeer + "/disable_ipv6");
    }
    // Written while the link is still down, since the kernel generates the link-local address when
    // the link comes up.
    if (!WriteFile(conf + kPrivateInterface + "/addr_gen_mode", "1")) {
        return Reason(conf + kPrivateInterface + "/addr_gen_mode");
    }
    struct in_addr ipv4;
    struct in6_addr ipv6;
    struct in_addr ipv4Groups;
    struct in6_addr ipv6Groups;
    inet_pton(AF_INET, kPrivateIPv4, &ipv4);
    inet_pton(AF_INET6, kPrivateIPv6, &ipv6);
    inet_pton(AF_INET, "224.0.0.0", &ipv4Groups);
    inet_pton(AF_INET6, "ff00::", &ipv6Groups);
    // From here on the first failure is carried through: once it is set, the remaining requests
    // are not made and its text stays the one reported.
    const char* failure = netlink.AddAddress(AF_INET, index, &ipv4, 24);
    failure = failure != nullptr ? failure : netlink.AddAddress(AF_INET6, index, &ipv6, 64);
    failure = failure != nullptr ? failure : netlink.SetUp(peer);
    // Both ends have to be up before a veth end has a carrier, and this one before the routes,
    // which the kernel refuses through an interface that is down.
    failure = failure != nullptr ? failure : netlink.SetUp(index);
    // Multicast without a chosen interface leaves through this one too.
    failure = failure != nullptr ? failure : netlink.AddRoute(AF_INET, index, &ipv4Groups, 4);
    failure = failure != nullptr ? failure : netlink.AddRoute(AF_INET6, index, &ipv6Groups, 8);
    missing = Failed(failure);
    if (missing.empty()) {
        missing = ProbeMulticast(AF_INET, index);
    }
    if (missing.empty()) {
        missing = ProbeMulticast(AF_INET6, index);
    }
    return missing;
}

// An empty value is a finding too, that nothing is missing; only an unset variable gets the text
// about the parent.
void TakeFromParent(const char* variable, std::string* missing) {
    const char* value = getenv(variable);
    *missing =
        value != nullptr ? value : "no private network namespace: the death test's parent left no word of it";
}

}  // namespace

void MakePrivateNetwork(bool deathTestChild) {
    if (deathTestChild) {
        TakeFromParent(kNetworkVariable, &g_networkMissing);
        TakeFromParent(kInterfaceVariable, &g_interfaceMissing);
        return;
    }
    g_networkMissing = EnterNamespace();
    if (g_networkMissing.empty()) {
        // Constructed only after EnterNamespace, so that its socket acts on the new namespace and
        // not on the machine's own network.
        CNetlink netlink;
        // Loopback starts out down in a new network namespace.
        g_networkMissing = Failed(netlink.SetUp(IndexOf("lo")));
        if (g_networkMissing.empty()) {
            g_interfaceMissing = MakeInterface(netlink);
        }
    }
    if (!g_networkMissing.empty()) {
        g_networkMissing = "no private network namespace (" + g_networkMissing +
                           "): UDP and multicast tests run only where no datagram can leave the machine";
        // Without the namespace there is no interface either, so both queries give the same
        // reason.
        g_interfaceMissing = g_networkMissing;
    } else if (!g_interfaceMissing.empty()) {
        g_interfaceMissing =
            "no multicast interface in the private network namespace (" + g_interfaceMissing + ")";
    }
    // Set even when empty, which is how a child tells success from a parent that left nothing.
    setenv(kNetworkVariable, g_networkMissing.c_str(), 1);
    setenv(kInterfaceVariable, g_interfaceMissing.c_str(), 1);
}

// The pointer refers to the stored text, so it holds until MakePrivateNetwork changes that text.
const char* PrivateNetworkMissing() {
    return g_networkMissing.empty() ? nullptr : g_networkMissing.c_str();
}

const char* PrivateInterfaceMissing() {
    return g_interfaceMissing.empty() ? nullptr : g_interfaceMissing.c_str();
}

}  // namespace test
}  // namespace dravo_vbn
