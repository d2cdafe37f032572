/*
 * Keeps a multicast session going through bad input by turning the base layer's negative results
 * and its malformed datagrams into 0.
 */
#include "multinetwork/MulticastQRVCProtocol.h"

#include "datastruct/Package.h"
#include "event/EventMonitor.h"

namespace dravo_vbn {

CMulticastQRVCProtocol::CMulticastQRVCProtocol(CReactor* reactor) : CQRVCProtocol(reactor) {}

int CMulticastQRVCProtocol::HandlePackage(CPackage* package, CProtocol* from) {
    const int result = CQRVCProtocol::HandlePackage(package, from);
    // Results of 0 and above pass unchanged: -1 becomes 0, 5 stays 5.
    return result < 0 ? 0 : result;
}

int CMulticastQRVCProtocol::OnRecvErrorPackage(CPackage* package) {
    g_EventMonitor.Report(LOG_WARNING, "vbn_frame", "MultiSession, malformed datagram dropped, length [%d]",
                          package->Length());
    return 0;
}

}  // namespace dravo_vbn
