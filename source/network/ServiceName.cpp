#include "network/ServiceName.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "event/EventMonitor.h"
#include "network/NetworkFactory.h"
#include "platform/Print.h"

namespace dravo_vbn {

static const char kEmpty[] = "";
static const char kEmptyLocation[] = "empty location for service name";
static const char kInvalidLocation[] = "Invalid location";

// Decimal with optional leading blanks and sign, up to the first non-digit; 0 without digits. Saturates
// instead of overflowing, so an absurd port stays absurd rather than wrapping into a plausible one.
static int ReadPort(const char* text) {
    while (isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    long long value = 0;
    while (isdigit(static_cast<unsigned char>(*text))) {
        // Digits are added only while the value still fits an int, so it peaks at 21474836479,
        // well within long long. Later digits are skipped: 99999999999 ends as 2147483647, and
        // 70000 stays 70000 for the range check to refuse.
        if (value <= INT_MAX) {
            value = value * 10 + (*text - '0');
        }
        ++text;
    }
    if (value > INT_MAX) {
        value = INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

static char* Duplicate(const char* text) {
    size_t length = strlen(text);
    char* copy = new char[length + 1];
    memcpy(copy, text, length + 1);
    return copy;
}

CServiceName::CServiceName()
    : m_Location(kEmpty), m_Channel(kEmpty), m_Host(kEmpty), m_Port(0), m_Path(kEmpty), m_IsIPv6(false) {}

// The default constructor runs first, so parts the location lacks stay empty strings and port 0
// instead of null pointers.
CServiceName::CServiceName(const char* location, bool allowNoPort) : CServiceName() {
    switch (Parse(location)) {
        case PARSE_EMPTY:
            // Neither error case has a break; both rely on the macro not returning.
            DESIGN_ERROR(kEmptyLocation);
        case PARSE_NO_SLASHES:
            RUNTIME_ERROR(kInvalidLocation);
        case PARSE_OK:
            break;
    }
    // A location without any ':' names only a channel and is not worth a message.
    if (!allowNoPort && m_Port == 0 && strchr(m_Location, ':') != nullptr) {
        Print("Invalid port\xA3\xA1 ServiceName string: %s\n", m_Location);
    }
}

CServiceName::~CServiceName() {}

bool CServiceName::Validate(const char* location, const char** reason) {
    CServiceName name;
    switch (name.Parse(location)) {
        case PARSE_EMPTY:
            *reason = kEmptyLocation;
            return false;
        case PARSE_NO_SLASHES:
            *reason = kInvalidLocation;
            return false;
        case PARSE_OK:
            break;
    }
    if (!GetNetworkFactory()->ServesChannel(name.m_Channel)) {
        *reason = "Unknown channel in CServiceName";
        return false;
    }
    // Also refuses a bare channel name or a missing port, since both leave the port at 0.
    if (name.m_Port < 1 || name.m_Port > 65535) {
        *reason = "Invalid port";
        return false;
    }
    *reason = nullptr;
    return true;
}

CServiceName::EParseResult CServiceName::Parse(const char* location) {
    if (location == nullptr || *location == '\0') {
        return PARSE_EMPTY;
    }
    m_LocationCopy.reset(Duplicate(location));
    // Two copies are needed: m_Location keeps the whole text while this one is cut up.
    m_WorkCopy.reset(Duplicate(location));
    m_Location = m_LocationCopy.get();
    m_Channel = m_WorkCopy.get();

    int colons = 0;
    for (const char* p = location; *p != '\0'; ++p) {
        colons += *p == ':';
    }
    char* firstColon = strchr(m_WorkCopy.get(), ':');
    if (firstColon == nullptr) {
        return PARSE_OK;
    }
    *firstColon = '\0';
    // The order matters: for "multi:" the first test meets the terminator and the second, which
    // would read past it, is not made.
    if (firstColon[1] != '/' || firstColon[2] != '/') {
        return PARSE_NO_SLASHES;
    }
    if (colons >= 3) {
        m_IsIPv6 = true;
        ParseIPv6(firstColon + 3);
    } else {
        ParsePlain(firstColon + 3);
    }
    return PARSE_OK;
}

void CServiceName::ParsePlain(char* host) {
    m_Host = host;
    char* end = strpbrk(host, ":/");
    if (end == nullptr) {
        return;
    }
    if (*end == '/') {
        *end = '\0';
        // The path starts after the slash, and the port stays 0.
        m_Path = end + 1;
        return;
    }
    *end = '\0';
    char* portText = end + 1;
    // "h:80/a/b" gives host "h", port 80 and path "a/b".
    char* slash = strchr(portText, '/');
    if (slash != nullptr) {
        *slash = '\0';
        m_Path = slash + 1;
    }
    m_Port = ReadPort(portText);
}

// The port always follows the last ':' (or '/'); hosts carry no brackets and no path is recognised.
void CServiceName::ParseIPv6(char* host) {
    m_Host = host;
    // Searches backwards, as the host has colons of its own: "a@ff02::1:5000" splits into
    // "a@ff02::1" and 5000.
    char* p = host + strlen(host);
    while (p > host) {
        --p;
        if (*p == ':' || *p == '/') {
            *p = '\0';
            m_Port = ReadPort(p + 1);
            return;
        }
    }
}

}  // namespace dravo_vbn
