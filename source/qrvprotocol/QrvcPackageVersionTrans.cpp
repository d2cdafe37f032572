/*
 * Rebuilds packages between header versions by carrying over the header values and appending the
 * field bytes behind them. On the way up, versions above 10 go through ConvertNewer and lower ones
 * through ConvertEarly, and both build their result in m_ResultPackage; on the way down it is
 * built in m_pDownPackage. A later conversion in the same direction reuses the same package, so a
 * result has to be used up before the next one is converted.
 */
#include "qrvprotocol/QrvcPackageVersionTrans.h"

#include <cstring>

#include "event/EventMonitor.h"

namespace dravo_vbn {

namespace {

// The compression layer can hand up a package of up to 8192 bytes; the result has room for the
// largest one plus a version-10 header, so no converted package loses its fields.
const int RESULT_PACKAGE_SIZE = 8192 + QRVC_HEADER_LENGTH;
const int DOWN_PACKAGE_SIZE = 4000;
const int PACKAGE_RESERVE = 1000;

}  // namespace

QrvcPackageVersionTrans::QrvcPackageVersionTrans(early_revision::EEarlyRevision revision)
    : m_Revision(revision),
      m_bReportedNewer(false),
      m_bReportedEarly(false),
      m_pDownPackage(early_revision::NewEarlyPackage(revision)),
      m_pUpPackage(early_revision::NewEarlyPackage(revision)) {
    m_ResultPackage.ConstructAllocate(RESULT_PACKAGE_SIZE, PACKAGE_RESERVE);
    m_pDownPackage->ConstructAllocate(DOWN_PACKAGE_SIZE, PACKAGE_RESERVE);
}

// Newer and early packages have a flag each, so one of either kind is logged until Restart clears
// the flags. A format passed here must take the same arguments in this order: a string, two
// integers and two session ids.
void QrvcPackageVersionTrans::ReportOnce(bool* reported, const char* format, const TQRVCHeader* header,
                                         DWORD sessionId) {
    if (*reported) {
        return;
    }
    *reported = true;
    g_EventMonitor.Report(LOG_INFO, "vbn_frame", format,
                          "dravo_vbn::QrvcPackageVersionTrans::ExecUpQrvcPackageChange", QRVC_VERSION,
                          header->Version, sessionId, header->GetSessionID());
}

CQRVCPackage* QrvcPackageVersionTrans::ConvertUp(CQRVCPackage* package, DWORD sessionId) {
    const TQRVCHeader* header = package->GetQRVCHeader();
    if (header->Version > QRVC_VERSION) {
        ReportOnce(&m_bReportedNewer,
                   "%s, receive newer qrvc package. myVersion[%d], pkg version[%d], SessionId[0x%08x], pkg "
                   "SessionId[0x%08x]",
                   header, sessionId);
        return ConvertNewer(package);
    }
    ReportOnce(&m_bReportedEarly,
               "%s, receive korlan qrvc package. myVersion[%d], pkg version[%d], SessionId[0x%08x], pkg "
               "SessionId[0x%08x]",
               header, sessionId);
    return ConvertEarly(package);
}

CQRVCPackage* QrvcPackageVersionTrans::ConvertNewer(CQRVCPackage* package) {
    const TQRVCHeader* header = package->GetQRVCHeader();
    // Validation has checked that the header and ContentLength bytes after it are all there.
    const int headerLength = header->HeaderLength;
    const int contentLength = header->GetContentLength();
    m_ResultPackage.PreparePackage(0, 0);
    TQRVCHeader* result = m_ResultPackage.GetQRVCHeader();
    // The first QRVC_HEADER_LENGTH bytes of a newer header are taken to be laid out like version
    // 10; the copy also brings in the newer version and length, so both are set afterwards. With
    // HeaderLength 40 and ContentLength 100, bytes 40 to 139 become the new content.
    memcpy(result, header, QRVC_HEADER_LENGTH);
    result->Version = QRVC_VERSION;
    result->HeaderLength = QRVC_HEADER_LENGTH;
    m_ResultPackage.Append(reinterpret_cast<const char*>(header) + headerLength, contentLength);
    m_ResultPackage.MakePackage();
    // Validating the finished result sets its header pointer, which receivers read.
    m_ResultPackage.ValidPackage();
    return &m_ResultPackage;
}

CQRVCPackage* QrvcPackageVersionTrans::ConvertEarly(CQRVCPackage* package) {
    early_revision::CEarlyQRVCPackage* early = m_pUpPackage.get();
    early->DupPackage(package);
    // An early package that fails its checks is handed on unconverted, so a caller can receive a
    // version other than 10 from here.
    if (early->ValidPackage() <= 0) {
        early->Release();
        return package;
    }
    const early_revision::TQRVCEarlyHeader& from = early->m_QRVCHeader;
    m_ResultPackage.PreparePackage(from.TransactionId, from.Chain);
    TQRVCHeader* result = m_ResultPackage.GetQRVCHeader();
    // CQRVCSession recognises a client of the early revision by this type.
    result->Type = QRVC_TYPE_EARLY;
    result->SetContentLength(from.ContentLength);
    result->SetSequenceSeries(from.SequenceSeries);
    result->SetSequenceNo(from.SequenceNo);
    result->SetRequestID(from.RequestID);
    if (m_Revision == early_revision::EARLY_REVISION_STOCK) {
        result->SetSessionID(from.ExtraWord);
    } else if (m_Revision == early_revision::EARLY_REVISION_MD) {
        result->SetReserved1(from.ExtraWord);
    }
    m_ResultPackage.Append(early->Address(), early->Length());
    // Released only after Append has read the fields through early->Address().
    early->Release();
    m_ResultPackage.MakePackage();
    m_ResultPackage.ValidPackage();
    return &m_ResultPackage;
}

CPackage* QrvcPackageVersionTrans::ExecDownQrvcPackageChange(CQRVCPackage* package, int /*unused*/) {
    const TQRVCHeader* header = package->GetQRVCHeader();
    if (header == nullptr) {
        return nullptr;
    }
    early_revision::CEarlyQRVCPackage* target = m_pDownPackage.get();
    target->AllocateMax();
    target->Truncate(0);
    early_revision::TQRVCEarlyHeader& to = target->m_QRVCHeader;
    // ContentLength and FieldCount are not set here, because the target's MakePackage works them
    // out from the fields.
    to.Version = early_revision::DOWN_REVISION_BYTE;
    to.Chain = header->Chain;
    to.SequenceSeries = header->GetSequenceSeries();
    to.TransactionId = header->GetTransactionId();
    to.SequenceNo = header->GetSequenceNo();
    to.RequestID = header->GetRequestID();
    if (m_Revision == early_revision::EARLY_REVISION_STOCK) {
        to.ExtraWord = header->GetSessionID();
    } else if (m_Revision == early_revision::EARLY_REVISION_MD) {
        to.ExtraWord = header->GetReserved1();
    }
    // Only the fields travel; the version-10 package is left as it was.
    const char* fields = package->Address() + QRVC_HEADER_LENGTH;
    // The package must still begin with its version-10 header, since the fields are taken from
    // QRVC_HEADER_LENGTH onward; a shorter one gives a negative length and a null result.
    const int fieldsLength = package->Length() - QRVC_HEADER_LENGTH;
    if (fieldsLength < 0 || !target->Append(fields, fieldsLength)) {
        return nullptr;
    }
    return target;
}

}  // namespace dravo_vbn
