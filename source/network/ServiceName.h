// A parsed network address "channel://host:port/path" that selects the network factory and the peer.
#pragma once

#include <memory>

namespace dravo_vbn {

class CServiceName {
public:
    // For the application's own addresses: an empty location or a missing "//" stops the process.
    CServiceName(const char* location, bool allowNoPort);
    virtual ~CServiceName();
    CServiceName(const CServiceName&) = delete;
    CServiceName& operator=(const CServiceName&) = delete;

    // For addresses that come from outside the application (a name-server reply): true when the location
    // names a registered channel, has "//" after it and a port from 1 to 65535; otherwise false with the
    // reason, so the caller can skip it instead of stopping the process.
    static bool Validate(const char* location, const char** reason);

    const char* m_Location;
    const char* m_Channel;
    const char* m_Host;
    // Written back by a TCP server made on port 0.
    int m_Port;
    const char* m_Path;
    bool m_IsIPv6;

private:
    enum EParseResult { PARSE_OK, PARSE_EMPTY, PARSE_NO_SLASHES };

    CServiceName();
    EParseResult Parse(const char* location);
    void ParsePlain(char* afterChannel);
    void ParseIPv6(char* afterChannel);

    std::unique_ptr<char[]> m_LocationCopy;
    std::unique_ptr<char[]> m_WorkCopy;
};

}  // namespace dravo_vbn
