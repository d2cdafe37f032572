/*
 * Compares a package's sequence number with the subscriber's own count and, when it is the next
 * one, passes it through the version converter and delivers it.
 */
#include "qrvprotocol/QRVCSubEndPoint.h"

#include <cstdint>

#include "event/EventMonitor.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QRVCSubscriber.h"

namespace dravo_vbn {

int CQRVCSubEndPoint::HandlePackage(CQRVCPackage* package) {
    const TQRVCHeader* header = package->GetQRVCHeader();
    const int64_t sequenceNo = header->GetSequenceNo();
    const int receivedCount = m_pSubscriber->GetReceivedCount();
    // With 5 packages received, 6 is expected: 5 is skipped as a duplicate with 0, and 7 returns
    // -1. The arithmetic is 64-bit so that a count of 2147483647 plus one does not overflow.
    const int64_t expected = static_cast<int64_t>(receivedCount) + 1;
    if (sequenceNo < expected) {
        g_EventMonitor.Report(
            LOG_WARNING, "vbn_frame",
            "CQRVCSubEndPoint, duplicate package skipped. SequenceSeries[%d], SequenceNo[%u], "
            "ReceivedCount[%d]",
            header->GetSequenceSeries(), header->GetSequenceNo(), receivedCount);
        return 0;
    }
    if (sequenceNo > expected) {
        g_EventMonitor.Report(LOG_WARNING, "vbn_frame",
                              "CQRVCSubEndPoint, sequence gap. SequenceSeries[%d], SequenceNo[%u], "
                              "ReceivedCount[%d]",
                              header->GetSequenceSeries(), header->GetSequenceNo(), receivedCount);
        return -1;
    }
    m_pSubscriber->HandleMessage(m_VersionTrans.ExecUpQrvcPackageChange(package, 0));
    return 0;
}

}  // namespace dravo_vbn
