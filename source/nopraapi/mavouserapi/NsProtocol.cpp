/*
 * Frames name-server bytes with CNsPackage in both directions and reports malformed input to the
 * session as an event.
 */
#include "nopraapi/mavouserapi/NsProtocol.h"

#include "nopraapi/mavouserapi/NsPackage.h"

CNsProtocol::CNsProtocol(dravo_vbn::CReactor* reactor)
    : dravo_vbn::CProtocol(reactor, 0, new CNsPackage(), new CNsPackage()) {}

int CNsProtocol::OnRecvErrorPackage(dravo_vbn::CPackage* /*package*/) {
    SendSessionEvent(EVENT_NS_PACKAGE_ERROR, 0);
    return 0;
}
