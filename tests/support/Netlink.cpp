/*
 * Builds one route-netlink message at a time in a fixed buffer, sends it to the kernel and waits
 * for the acknowledgement. The request methods fill a CRequest in the same order, netlink header,
 * family header, then attributes, and pass it to Send, which stamps length and sequence number and
 * turns the answer into null or a text kept in m_failure. The socket belongs to the network
 * namespace current when the CNetlink is constructed, so construct it after entering the namespace
 * it is to configure.
 */
#include "support/Netlink.h"

#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/veth.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravo_vbn {
namespace test {

// One request: the netlink header, the family's header, then attributes (nested ones closed in order).
class CNetlink::CRequest {
public:
    CRequest(int type, int flags) : m_length(NLMSG_HDRLEN) {
        memset(m_buffer, 0, sizeof m_buffer);
        Header()->nlmsg_type = static_cast<uint16_t>(type);
        // NLM_F_ACK makes the kernel answer a success as well as an error; without it Send would
        // block in recv after a request that worked.
        Header()->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    }

    template <class TFamily>
    void Add(const TFamily& family) {
        Put(&family, sizeof family);
    }
    void Attribute(int type, const void* data, size_t length) {
        const size_t start = Begin(type);
        Put(data, length);
        End(start);
    }
    // The attribute's offset, to be closed by End once its content is in.
    size_t Begin(int type) {
        // Aligned here already, so that start is where Put places the attribute header: after
        // content ending at 43, start is 44.
        m_length = NLMSG_ALIGN(m_length);
        const size_t start = m_length;
        struct rtattr attribute = {};
        attribute.rta_type = static_cast<unsigned short>(type);
        Put(&attribute, sizeof attribute);
        return start;
    }
    void End(size_t start) {
        struct rtattr attribute;
        memcpy(&attribute, m_buffer + start, sizeof attribute);
        // Runs from the attribute's own header to the end of its content, without padding after
        // it. The name "kesto0" with its NUL, begun at 32, ends at 32 + 4 + 7 = 43, so rta_len is
        // 11.
        attribute.rta_len = static_cast<unsigned short>(m_length - start);
        memcpy(m_buffer + start, &attribute, sizeof attribute);
    }

    struct nlmsghdr* Header() {
        return reinterpret_cast<struct nlmsghdr*>(m_buffer);
    }
    // Call it after the last attribute, since the total length goes into the header here.
    const char* Data(unsigned sequence) {
        Header()->nlmsg_len = static_cast<uint32_t>(m_length);
        Header()->nlmsg_seq = sequence;
        return m_buffer;
    }
    size_t Length() const { return m_length; }

private:
    void Put(const void* data, size_t length) {
        // Padding goes in before the next item, not after the last one; the zeroed buffer supplies
        // its bytes.
        m_length = NLMSG_ALIGN(m_length);
        if (m_length + length <= sizeof m_buffer) {
            memcpy(m_buffer + m_length, data, length);
            m_length += length;
        }
    }

    alignas(struct nlmsghdr) char m_buffer[512];
    size_t m_length;
};

namespace {

size_t AddressSize(int family) {
    return family == AF_INET ? sizeof(struct in_addr) : sizeof(struct in6_addr);
}

}  // namespace

CNetlink::CNetlink() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)), m_sequence(0) {}

CNetlink::~CNetlink() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

const char* CNetlink::AddVethPair(const char* name, const char* peer) {
    CRequest request(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    request.Add(ifinfomsg{});
    request.Attribute(IFLA_IFNAME, name, strlen(name) + 1);
    const size_t linkInfo = request.Begin(IFLA_LINKINFO);
    request.Attribute(IFLA_INFO_KIND, "veth", 4);
    const size_t infoData = request.Begin(IFLA_INFO_DATA);
    const size_t peerInfo = request.Begin(VETH_INFO_PEER);
    request.Add(ifinfomsg{});
    request.Attribute(IFLA_IFNAME, peer, strlen(peer) + 1);
    // These three lengths run to the same end, since End adds nothing to the message. With
    // "kesto0" and "kesto1" that end is 91 and the attributes begin at 60, 56 and 44, giving 31,
    // 35 and 47.
    request.End(peerInfo);
    request.End(infoData);
    request.End(linkInfo);
    return Send(request, "veth pair");
}

const char* CNetlink::SetUp(int index) {
    CRequest request(RTM_NEWLINK, 0);
    ifinfomsg link = {};
    link.ifi_index = index;
    link.ifi_flags = IFF_UP;
    // The mask of flags to alter, so the link's other flags stay as they are.
    link.ifi_change = IFF_UP;
    request.Add(link);
    return Send(request, "link up");
}

const char* CNetlink::AddAddress(int family, int index, const void* address, int prefixLength) {
    CRequest request(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg entry = {};
    entry.ifa_family = static_cast<unsigned char>(family);
    entry.ifa_prefixlen = static_cast<unsigned char>(prefixLength);
    entry.ifa_index = static_cast<unsigned>(index);
    request.Add(entry);
    request.Attribute(IFA_LOCAL, address, AddressSize(family));
    request.Attribute(IFA_ADDRESS, address, AddressSize(family));
    const uint32_t flags = IFA_F_NODAD | IFA_F_PERMANENT;
    request.Attribute(IFA_FLAGS, &flags, sizeof flags);
    return Send(request, "address");
}

const char* CNetlink::AddRoute(int family, int index, const void* destination, int prefixLength) {
    CRequest request(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg route = {};
    route.rtm_family = static_cast<unsigned char>(family);
    route.rtm_dst_len = static_cast<unsigned char>(prefixLength);
    route.rtm_table = RT_TABLE_MAIN;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_scope = RT_SCOPE_LINK;
    route.rtm_type = RTN_UNICAST;
    request.Add(route);
    request.Attribute(RTA_DST, destination, AddressSize(family));
    const uint32_t oif = static_cast<uint32_t>(index);
    request.Attribute(RTA_OIF, &oif, sizeof oif);
    return Send(request, "route");
}

const char* CNetlink::Send(CRequest& request, const char* what) {
    int error = EBADF;
    if (m_fd >= 0) {
        const unsigned sequence = ++m_sequence;
        struct sockaddr_nl kernel = {};
        kernel.nl_family = AF_NETLINK;
        // Stands for a failed or short send, and for an answer that is too short, of another type
        // or with another sequence number.
        error = EIO;
        if (sendto(m_fd, request.Data(sequence), request.Length(), 0,
                   reinterpret_cast<struct sockaddr*>(&kernel),
                   sizeof kernel) == static_cast<ssize_t>(request.Length())) {
            alignas(struct nlmsghdr) char answer[1024];
            const ssize_t n = recv(m_fd, answer, sizeof answer, 0);
            struct nlmsghdr header;
            struct nlmsgerr ack;
            if (n >= static_cast<ssize_t>(NLMSG_HDRLEN + sizeof ack)) {
                memcpy(&header, answer, sizeof header);
                memcpy(&ack, answer + NLMSG_HDRLEN, sizeof ack);
                if (header.nlmsg_type == NLMSG_ERROR && header.nlmsg_seq == sequence) {
                    // The kernel gives a negative errno, or 0 for success: -17 becomes 17, the
                    // EEXIST of a name already taken.
                    error = -ack.error;
                }
            }
        }
    }
    if (error == 0) {
        return nullptr;
    }
    // The returned pointer stays good until the next failing request on this object or its
    // destruction.
    m_failure = std::string(what) + ": " + strerror(error);
    return m_failure.c_str();
}

}  // namespace test
}  // namespace dravo_vbn
