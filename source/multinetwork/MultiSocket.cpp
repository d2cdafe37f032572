/*
 * Sets up the UDP socket of one end of a multicast pair from a service name whose host reads as a
 * local-address prefix, an @ and a group. Open splits the text, derives the two ports and goes on
 * to the IPv4 or IPv6 path, which finds the local address, makes and binds the socket, chooses the
 * sending interface, joins the group and keeps the destination. Each step returns null on success
 * or a failure text, with the details left in the object. On success the socket stays here until
 * TakeSocket passes it to a channel.
 */
#include "multinetwork/MultiSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "multinetwork/LocalAddress.h"
#include "platform/Print.h"
#include "platform/Socket.h"

namespace dravo_vbn {

// What the two ends of a pair do differently.
struct TMultiEndRole {
    bool client;
    // Set on the socket as the multicast TTL for IPv4 or the hop limit for IPv6: 255 for the
    // client end, 10 for the server end.
    int hops;
    // These texts are what Open returns when the step fails, so each end reports the same fault in
    // its own words.
    const char* socketFailed;
    const char* bindFailed;
    const char* joinFailed;
    const char* interfaceFailed;
};

namespace {

const char kParseFailed[] = "parse hostip failed";
const char kNoLocalAddress[] = "get hostip failed";
const char kHopsFailed[] = "set TTL failed";
const char kBadIPv6Group[] = "rong multicast IP address";
const char kMulticastAllFailed[] = "set IP_MULTICAST_ALL failed";
const char kInterfaceError[] = "Setting local interface error";
const char kReceiveBufferFailed[] = "Can not setsockopt revbuf";
const char kSendBufferFailed[] = "Can not setsockopt sndbuf";

bool SetIntOption(int fd, int level, int name, int value) {
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

void PrintGroup(const char* group) {
    Print("bind to multiaddr:%s\n", group);
}

// Only the client end says which of its addresses it uses.
void PrintLocalAddress(const TMultiEndRole& role, const char* kind, const char* address) {
    if (role.client) {
        Print("local %s address:%s\n", kind, address);
    }
}

// Keeps address (the group, with the other end's port) as where the socket sends; returns its length.
template <class TAddress>
socklen_t KeepDestination(const TAddress& address, struct sockaddr_storage* destination) {
    memcpy(destination, &address, sizeof address);
    // The length is that of the family's own address type, not of the larger sockaddr_storage; the
    // channel passes it on together with the destination.
    return sizeof address;
}

const TMultiEndRole kClientRole = {true,
                                   255,
                                   "Can not create socket for multi CClient",
                                   "multi bind fail",
                                   "set ip to imr_interface failed",
                                   kInterfaceError};
const TMultiEndRole kServerRole = {false,
                                   10,
                                   "Can not create socket for multi CServer",
                                   "bind fail",
                                   "setsockopt error,join multicast failed",
                                   "setsockopt error,join IP_MULTICAST_IF failed"};

}  // namespace

CMultiSocket::CMultiSocket()
    : m_Socket(NO_SOCKET),
      m_LocalAddress{},
      m_Destination(),
      m_DestinationLength(0),
      m_DestinationPort(0),
      m_nError(0),
      m_FailedCall(nullptr),
      m_LocationReason(nullptr) {}

CMultiSocket::~CMultiSocket() {
    // After TakeSocket the member is NO_SOCKET, so a descriptor that a channel took over is not
    // closed here. After a failed Open it still holds any socket made before the failure.
    SocketClose(m_Socket);
}

// Must run right after the failing call, before anything else can change errno. An errno of 0, as
// left by a prefix that matched no address, records no failed call. Returning what lets a caller
// record and return in one statement.
const char* CMultiSocket::Failed(const char* what, const char* call) {
    m_nError = errno;
    m_FailedCall = m_nError != 0 ? call : nullptr;
    return what;
}

// For faults in the service name rather than in a system call: errno means nothing here, so the
// error is 0. The reason being non-null is what makes CMultiClient::Connect report a location
// failure.
const char* CMultiSocket::FailedLocation(const char* what, const char* step, const char* reason) {
    m_nError = 0;
    m_FailedCall = step;
    m_LocationReason = reason;
    return what;
}

// The caller owns the descriptor from here on; a second call returns NO_SOCKET.
int CMultiSocket::TakeSocket() {
    int fd = m_Socket;
    m_Socket = NO_SOCKET;
    return fd;
}

const char* CMultiSocket::Open(const CServiceName* name, bool clientEnd) {
    const TMultiEndRole& role = clientEnd ? kClientRole : kServerRole;
    Print("pLocation %s\n", name->m_Host);
    const std::string host = name->m_Host;
    const size_t at = host.find('@');
    if (at == std::string::npos) {
        return FailedLocation(kParseFailed, "host", "not a local-address prefix, @ and a group");
    }
    // The split is at the first @. The prefix may be empty, which matches whichever address is
    // tried first; the group is checked only later, when inet_pton parses it.
    const std::string prefix = host.substr(0, at);
    m_Group = host.substr(at + 1);
    // Both ports of the pair must exist.
    if (name->m_Port < 1 || name->m_Port > 65534) {
        return FailedLocation(role.bindFailed, "port", "not in 1 to 65534");
    }
    // The ends use the two ports crosswise. With port 5000 the client receives on 5001 and sends
    // to 5000, while the server receives on 5000 and sends to 5001. The upper limit of 65534 keeps
    // the second port at 65535 or below.
    const int receivePort = clientEnd ? name->m_Port + 1 : name->m_Port;
    m_DestinationPort = static_cast<WORD>(clientEnd ? name->m_Port : name->m_Port + 1);
    return name->m_IsIPv6 ? OpenIPv6(role, prefix.c_str(), receivePort)
                          : OpenIPv4(role, prefix.c_str(), receivePort);
}

// Bound to the group rather than to every address, and with IP_MULTICAST_ALL off, the socket receives
// only datagrams sent to the groups it joined itself: no unicast to the port, and nothing another
// socket of this host joined.
const char* CMultiSocket::MakeSocket(const TMultiEndRole& role, int family) {
    m_Socket = SocketOpen(family, SOCK_DGRAM, IPPROTO_UDP);
    if (m_Socket == NO_SOCKET) {
        return Failed(role.socketFailed, "socket");
    }
    // Has to come before the bind in OpenIPv4 and OpenIPv6, because that is where address reuse is
    // decided.
    SocketSetReuseAddress(m_Socket);
    // Linux has this option on by default, so the socket cannot be used as intended if turning it
    // off fails.
    const bool allOff = family == AF_INET ? SetIntOption(m_Socket, IPPROTO_IP, IP_MULTICAST_ALL, 0)
                                          : SetIntOption(m_Socket, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
    if (!allOff) {
        return Failed(kMulticastAllFailed, "setsockopt");
    }
    const bool hopsSet = family == AF_INET
                             ? SetIntOption(m_Socket, IPPROTO_IP, IP_MULTICAST_TTL, role.hops)
                             : SetIntOption(m_Socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, role.hops);
    if (!hopsSet) {
        return Failed(kHopsFailed, "setsockopt");
    }
    // Linux caps a size above its system limit without reporting an error, so success does not
    // prove that the full size was granted.
    if (!SetIntOption(m_Socket, SOL_SOCKET, SO_RCVBUF, kSocketBufferSize)) {
        return Failed(kReceiveBufferFailed, "setsockopt");
    }
    if (!SetIntOption(m_Socket, SOL_SOCKET, SO_SNDBUF, kSocketBufferSize)) {
        return Failed(kSendBufferFailed, "setsockopt");
    }
    return nullptr;
}

const char* CMultiSocket::OpenIPv4(const TMultiEndRole& role, const char* prefix, int receivePort) {
    if (FindLocalIPv4ByPrefix(prefix, m_LocalAddress, sizeof m_LocalAddress) == nullptr) {
        return Failed(kNoLocalAddress, "getifaddrs");
    }
    PrintLocalAddress(role, "ip", m_LocalAddress);
    struct ip_mreq membership;
    memset(&membership, 0, sizeof membership);
    // Parsed before any socket exists, so a malformed group is reported as a fault of the location
    // and not as a failed join.
    if (inet_pton(AF_INET, m_Group.c_str(), &membership.imr_multiaddr) != 1) {
        return FailedLocation(role.joinFailed, "inet_pton", "the group is not an IPv4 address");
    }
    // The result needs no check: the text was produced from an IPv4 address by the search above.
    // The binary form serves both the choice of sending interface and the join.
    inet_pton(AF_INET, m_LocalAddress, &membership.imr_interface);
    const char* failure = MakeSocket(role, AF_INET);
    if (failure != nullptr) {
        return failure;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr = membership.imr_multiaddr;
    address.sin_port = htons(static_cast<uint16_t>(receivePort));
    if (bind(m_Socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        return Failed(role.bindFailed, "bind");
    }
    // The client end sends through the default interface when its own cannot be chosen.
    if (setsockopt(m_Socket, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface,
                   sizeof membership.imr_interface) != 0 &&
        !role.client) {
        return Failed(role.interfaceFailed, "setsockopt");
    }
    char groupText[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &membership.imr_multiaddr, groupText, sizeof groupText);
    PrintGroup(groupText);
    if (setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        return Failed(role.joinFailed, "setsockopt");
    }
    // The bind has already taken the receive port, so the same structure can be reused for the
    // destination: same group, other end's port.
    address.sin_port = htons(m_DestinationPort);
    m_DestinationLength = KeepDestination(address, &m_Destination);
    return nullptr;
}

// Follows the steps of OpenIPv4, but names the interface by its index instead of by its address.
const char* CMultiSocket::OpenIPv6(const TMultiEndRole& role, const char* prefix, int receivePort) {
    int interfaceIndex = -1;
    if (FindLocalIPv6ByPrefix(prefix, m_LocalAddress, sizeof m_LocalAddress, &interfaceIndex) == nullptr) {
        return Failed(kNoLocalAddress, "getifaddrs");
    }
    PrintLocalAddress(role, "ipv6", m_LocalAddress);
    struct ipv6_mreq membership;
    memset(&membership, 0, sizeof membership);
    if (inet_pton(AF_INET6, m_Group.c_str(), &membership.ipv6mr_multiaddr) != 1) {
        return FailedLocation(kBadIPv6Group, "inet_pton", "the group is not an IPv6 address");
    }
    membership.ipv6mr_interface = static_cast<unsigned>(interfaceIndex);
    const char* failure = MakeSocket(role, AF_INET6);
    if (failure != nullptr) {
        return failure;
    }
    // The scope names the interface for groups that need one (link-local and narrower); others ignore it.
    struct sockaddr_in6 address;
    memset(&address, 0, sizeof address);
    address.sin6_family = AF_INET6;
    address.sin6_addr = membership.ipv6mr_multiaddr;
    address.sin6_port = htons(static_cast<uint16_t>(receivePort));
    address.sin6_scope_id = membership.ipv6mr_interface;
    if (bind(m_Socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        return Failed(role.bindFailed, "bind");
    }
    // Unlike in OpenIPv4, a failure here ends the set-up for the client end too.
    if (!SetIntOption(m_Socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, interfaceIndex)) {
        // Failed comes first because it saves errno, which the calls below may change; they use
        // the saved m_nError.
        const char* failure = Failed(role.interfaceFailed, "setsockopt");
        char reason[128];
        PrintToStandardError("%s %s\n", kInterfaceError, strerror_r(m_nError, reason, sizeof reason));
        return failure;
    }
    PrintGroup(m_Group.c_str());
    if (setsockopt(m_Socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) != 0) {
        return Failed(role.joinFailed, "setsockopt");
    }
    // Only the port changes; the scope stays in the kept address, so datagrams to a link-local
    // group leave through the interface that was joined.
    address.sin6_port = htons(m_DestinationPort);
    m_DestinationLength = KeepDestination(address, &m_Destination);
    return nullptr;
}

}  // namespace dravo_vbn
