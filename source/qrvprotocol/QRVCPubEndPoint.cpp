/*
 * Moves packages from a flow to the protocol layer, stamping each with its series and number.
 * Every pass reuses one package buffer, and for an old session the stamped package is converted
 * before it is sent.
 */
#include "qrvprotocol/QRVCPubEndPoint.h"

#include "event/EventMonitor.h"
#include "qrvprotocol/QRVCProtocol.h"

namespace dravo_vbn {

namespace {

const int kPackageSize = 4032;
const int kPackageReserve = 1000;

}  // namespace

CQRVCPubEndPoint::CQRVCPubEndPoint(CFlow* flow, WORD series, int startId, bool oldSession,
                                   CQRVCProtocol* protocol)
    : m_wSequenceSeries(series), m_pProtocol(protocol), m_bOldSession(oldSession) {
    m_Package.ConstructAllocate(kPackageSize, kPackageReserve);
    m_Reader.AttachFlow(flow, startId);
}

int CQRVCPubEndPoint::PublishPackages() {
    int sent = 0;
    while (sent < kPackagesPerPass && m_pProtocol->IsConnected()) {
        // Run before every read, because the same package object is refilled on each turn.
        m_Package.AllocateMax();
        if (!m_Reader.GetNext(&m_Package)) {
            break;
        }
        TQRVCHeader* header = m_Package.GetQRVCHeader();
        if (header == nullptr) {
            // Only whole QRVC packages belong in a published flow; anything else cannot be numbered.
            // The reader has moved past it, so the next pass goes on after it.
            g_EventMonitor.Report(LOG_ERROR, "vbn_frame",
                                  "CQRVCPubEndPoint, invalid package skipped. SequenceSeries[%d], id[%d]",
                                  m_wSequenceSeries, m_Reader.GetNextId() - 1);
            break;
        }
        // GetNext has already advanced the reader, so the number is one above the package's id: id
        // 0 goes out as 1.
        header->SetSequenceNo(static_cast<DWORD>(m_Reader.GetNextId()));
        header->SetSequenceSeries(m_wSequenceSeries);
        CPackage* package = &m_Package;
        // Conversion comes after the numbering, so it works from a header that already holds the
        // final series and number; a null result ends the pass.
        if (m_bOldSession) {
            package = m_VersionTrans.ExecDownQrvcPackageChange(&m_Package, 0);
            if (package == nullptr) {
                break;
            }
        }
        if (m_pProtocol->Send(package, nullptr) != 0) {
            break;
        }
        sent++;
    }
    return sent;
}

}  // namespace dravo_vbn
