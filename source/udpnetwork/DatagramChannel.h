// A non-blocking datagram socket that sends to one fixed destination and reads only the datagrams its
// kind accepts from their sender.
#pragma once

#include <sys/socket.h>

#include "network/Channel.h"

namespace dravo_vbn {

class CDatagramChannel : public CChannel {
public:
    ~CDatagramChannel() override;

protected:
    // Takes ownership of a bound socket; every write goes to destination.
    CDatagramChannel(int socket, const struct sockaddr* destination, socklen_t length);

    // True when a datagram of size bytes from sender reaches the session (and may note the sender);
    // anything else is dropped unseen.
    virtual bool AcceptDatagram(const struct sockaddr_storage& sender, socklen_t length, int size) = 0;
    // A send failed for another reason than a full socket buffer.
    virtual void ReportSendError(int error) = 0;

    const struct sockaddr_storage& GetDestination() const { return m_Destination; }

    // One accepted datagram; an accepted empty one counts as a closed peer (-1). One larger than size is
    // dropped.
    int ReadImp(int size, char* buffer) override;
    int WriteImp(int length, const char* data) override;
    bool Available() override { return true; }
    bool DisconnectImp() override;
    bool CheckConnectionImp() override { return true; }

private:
    struct sockaddr_storage m_Destination;
    socklen_t m_DestinationLength;
};

}  // namespace dravo_vbn
