// Converts received packages of early revisions and newer header versions up to version 10, and
// version-10 packages down to the early revision this process speaks.
#pragma once

#include <memory>

#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/early_revision/EarlyQRVCPackage.h"

namespace dravo_vbn {

class QrvcPackageVersionTrans {
public:
    explicit QrvcPackageVersionTrans(
        early_revision::EEarlyRevision revision = early_revision::SELECTED_EARLY_REVISION);

    QrvcPackageVersionTrans(const QrvcPackageVersionTrans&) = delete;
    QrvcPackageVersionTrans& operator=(const QrvcPackageVersionTrans&) = delete;

    // package has been validated (its header pointer is set). A version-10 package is returned itself;
    // any other is rebuilt in the converter's own package, which stays valid until the next call. Inline
    // up to the conversion, which almost no received package needs.
    CQRVCPackage* ExecUpQrvcPackageChange(CQRVCPackage* package, DWORD sessionId) {
        const TQRVCHeader* header = package->GetQRVCHeader();
        if (header == nullptr || header->Version == QRVC_VERSION) {
            return package;
        }
        return ConvertUp(package, sessionId);
    }
    // The early-revision form of a version-10 package (its header is written when it is sent);
    // null when the fields do not fit.
    CPackage* ExecDownQrvcPackageChange(CQRVCPackage* package, int unused);
    // A new connection: its first package of another version is reported again.
    void Restart() { m_bReportedNewer = m_bReportedEarly = false; }

private:
    // A package of another version than 10.
    CQRVCPackage* ConvertUp(CQRVCPackage* package, DWORD sessionId);
    void ReportOnce(bool* reported, const char* format, const TQRVCHeader* header, DWORD sessionId);
    CQRVCPackage* ConvertNewer(CQRVCPackage* package);
    CQRVCPackage* ConvertEarly(CQRVCPackage* package);

    early_revision::EEarlyRevision m_Revision;
    CQRVCPackage m_ResultPackage;
    bool m_bReportedNewer;
    bool m_bReportedEarly;
    std::unique_ptr<early_revision::CEarlyQRVCPackage> m_pDownPackage;
    // Reads a received early package; made once so that converting one costs no allocation.
    std::unique_ptr<early_revision::CEarlyQRVCPackage> m_pUpPackage;
};

}  // namespace dravo_vbn
