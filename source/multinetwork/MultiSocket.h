// The socket of one end of a multicast pair: bound to the group, joined on the local interface that the
// service name's address prefix picks, with the group address it sends to.
#pragma once

#include <sys/socket.h>

#include <string>

#include "network/ServiceName.h"
#include "platform/Types.h"

namespace dravo_vbn {

struct TMultiEndRole;

class CMultiSocket {
public:
    CMultiSocket();
    // Closes the socket unless a channel took it.
    ~CMultiSocket();
    CMultiSocket(const CMultiSocket&) = delete;
    CMultiSocket& operator=(const CMultiSocket&) = delete;

    static const int kSocketBufferSize = 0x100000;

    // The host part is "prefix@group". The client end receives on the port + 1 and sends to the port,
    // the server end receives on the port and sends to the port + 1. Null when the socket is ready
    // (non-blocking, with buffers of kSocketBufferSize), else the text of what failed.
    const char* Open(const CServiceName* name, bool clientEnd);
    // The system call that failed Open and its error code; null and 0 when none did (a location that names
    // no interface of this machine). For a location that can never be opened, the step that refused it and
    // 0, with GetLocationReason saying why.
    const char* GetFailedCall() const { return m_FailedCall; }
    int GetError() const { return m_nError; }
    // Null unless the location can never be opened, however often it is tried: no group, a group that is
    // not an address, a port out of range.
    const char* GetLocationReason() const { return m_LocationReason; }

    // Hands the socket over; the caller closes it from then on.
    int TakeSocket();

    const struct sockaddr* GetDestination() const {
        return reinterpret_cast<const struct sockaddr*>(&m_Destination);
    }
    socklen_t GetDestinationLength() const { return m_DestinationLength; }
    WORD GetDestinationPort() const { return m_DestinationPort; }
    const char* GetGroup() const { return m_Group.c_str(); }
    const char* GetLocalAddress() const { return m_LocalAddress; }

private:
    const char* OpenIPv4(const TMultiEndRole& role, const char* prefix, int receivePort);
    const char* OpenIPv6(const TMultiEndRole& role, const char* prefix, int receivePort);
    // A datagram socket of the family with address reuse on and only its own groups delivered.
    const char* MakeSocket(const TMultiEndRole& role, int family);
    // what, with the system call that just failed and its error code kept (none when errno is 0: the
    // lookup found nothing).
    const char* Failed(const char* what, const char* call);
    // what, for a location that step refused for reason.
    const char* FailedLocation(const char* what, const char* step, const char* reason);

    int m_Socket;
    std::string m_Group;
    char m_LocalAddress[50];
    struct sockaddr_storage m_Destination;
    socklen_t m_DestinationLength;
    WORD m_DestinationPort;
    int m_nError;
    const char* m_FailedCall;
    const char* m_LocationReason;
};

}  // namespace dravo_vbn
