/*
 * Turns an opened CMultiSocket into a datagram channel. The base class receives the socket and the
 * destination, while the group and local address are copied as text, so the channel does not
 * depend on the endpoint afterwards. Incoming datagrams pass only when their source port is the
 * port this channel sends to.
 */
#include "multinetwork/MultiChannel.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>

#include "event/EventMonitor.h"
#include "multinetwork/MultiSocket.h"

namespace dravo_vbn {

// TakeSocket empties the endpoint, whose destructor then no longer closes the descriptor the
// channel uses.
CMultiChannel::CMultiChannel(CMultiSocket* endpoint)
    : CDatagramChannel(endpoint->TakeSocket(), endpoint->GetDestination(), endpoint->GetDestinationLength()),
      m_GroupAddress{},
      m_LocalAddress{},
      m_RemoteAddress{},
      m_DestinationPort(endpoint->GetDestinationPort()) {
    // Needs m_DestinationPort already set, since the port becomes part of the remote address text.
    SetAddresses(endpoint->GetGroup(), endpoint->GetLocalAddress());
}

void CMultiChannel::SetAddresses(const char* group, const char* localAddress) {
    snprintf(m_GroupAddress, sizeof m_GroupAddress, "%s", group);
    snprintf(m_LocalAddress, sizeof m_LocalAddress, "%s", localAddress);
    snprintf(m_RemoteAddress, sizeof m_RemoteAddress, "%s:%d", m_GroupAddress, m_DestinationPort);
}

bool CMultiChannel::AcceptDatagram(const struct sockaddr_storage& sender, socklen_t length, int size) {
    if (size <= 0 || sender.ss_family != GetDestination().ss_family) {
        return false;
    }
    uint16_t port;
    if (sender.ss_family == AF_INET && length == sizeof(struct sockaddr_in)) {
        struct sockaddr_in from;
        memcpy(&from, &sender, sizeof from);
        port = from.sin_port;
    } else if (sender.ss_family == AF_INET6 && length == sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 from;
        memcpy(&from, &sender, sizeof from);
        port = from.sin6_port;
    } else {
        return false;
    }
    // The sender's port is in network byte order, the kept one in host order.
    return ntohs(port) == m_DestinationPort;
}

void CMultiChannel::ReportSendError(int error) {
    char reason[128];
    g_EventMonitor.Report(LOG_CRITICAL, "vbn_frame", "error: %s, GET_LAST_SOCK_ERROR()=%d",
                          strerror_r(error, reason, sizeof reason), error);
}

}  // namespace dravo_vbn
