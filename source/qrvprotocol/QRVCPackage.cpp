/*
 * Builds and checks packages that begin with a QRVC header. A sender calls PreparePackage, adds
 * its content and then calls MakePackage, which needs the final length. On receipt, ValidPackage
 * finds the header or, for an early revision, rebuilds one in a member. Both paths leave
 * m_pQRVCHeader set for the accessors, and a failed check leaves it null.
 */
#include "qrvprotocol/QRVCPackage.h"

#include <cstring>

#include "event/EventMonitor.h"

namespace dravo_vbn {

CQRVCPackage::CQRVCPackage()
    : CFieldSet(QRVC_HEADER_LENGTH),
      m_pQRVCHeader(nullptr),
      m_RebuiltHeader(),
      m_EarlyPackage(early_revision::SELECTED_EARLY_REVISION) {}

int CQRVCPackage::GetActiveID() {
    return m_pQRVCHeader != nullptr ? m_pQRVCHeader->GetSequenceSeries() : 0;
}

void CQRVCPackage::PreparePackage(DWORD tid, char chain) {
    AllocateMax();
    Truncate(0);
    char* head = Push(QRVC_HEADER_LENGTH);
    if (head == nullptr) {
        EMERGENCY_EXIT("[bvn_frame] Error: EncodeHeader, pBuf is NULL !");
    }
    // Zeroing leaves Type, the series and the sequence number at 0; CQRVCPubEndPoint fills in the
    // last two when it publishes the package.
    memset(head, 0, QRVC_HEADER_LENGTH);
    m_pQRVCHeader = reinterpret_cast<TQRVCHeader*>(head);
    m_pQRVCHeader->Version = QRVC_VERSION;
    m_pQRVCHeader->HeaderLength = QRVC_HEADER_LENGTH;
    m_pQRVCHeader->Chain = chain;
    m_pQRVCHeader->SetTransactionId(tid);
}

int CQRVCPackage::MakePackage() {
    if (m_pQRVCHeader == nullptr) {
        return -1;
    }
    m_pQRVCHeader->SetContentLength(static_cast<uint16_t>(Length() - QRVC_HEADER_LENGTH));
    return 0;
}

int CQRVCPackage::ValidPackage() {
    m_pQRVCHeader = nullptr;
    if (Length() < 1) {
        return -2;
    }
    const uint8_t version = static_cast<uint8_t>(Address()[0]);
    if (version < QRVC_VERSION) {
        return ValidEarlyPackage();
    }
    // A QRVC package arrives whole as one lower-layer content, so a short one can never be completed;
    // nothing of the header is read until the bytes for it are known to be there.
    if (Length() < QRVC_HEADER_LENGTH) {
        return -2;
    }
    const int headerLength = static_cast<uint8_t>(Address()[2]);
    // A version above 10 may have a longer header, but version 10 must state exactly 32.
    if (headerLength < QRVC_HEADER_LENGTH ||
        (version == QRVC_VERSION && headerLength != QRVC_HEADER_LENGTH)) {
        return -2;
    }
    if (Length() < headerLength) {
        return -1;
    }
    m_pQRVCHeader = reinterpret_cast<TQRVCHeader*>(Address());
    const int contentLength = m_pQRVCHeader->GetContentLength();
    // The two lengths must fill the package exactly: with a 32-byte header and 132 bytes in all,
    // ContentLength has to be 100.
    if (contentLength != Length() - headerLength) {
        g_EventMonitor.Report(LOG_WARNING, "vbn_frame",
                              "QRVCPackage::%s...error body length. ContentLen [%d], Len [%d], HdrLen [%d]",
                              "dravo_vbn::CQRVCPackage::ValidPackage", contentLength, Length(), headerLength);
        return -2;
    }
    // The stated length is kept, not the 32 bytes known here, so that a newer version's extra
    // header bytes count as header.
    m_nHeaderLength = headerLength;
    return contentLength + headerLength;
}

// Returns the early package's own result unchanged; unless that is positive, the header pointer
// stays null as ValidPackage set it.
int CQRVCPackage::ValidEarlyPackage() {
    m_EarlyPackage.DupPackage(this);
    const int result = m_EarlyPackage.ValidPackage();
    m_EarlyPackage.Release();
    if (result > 0) {
        // Read after Release, so these values must not depend on the duplicated package still
        // being attached.
        const early_revision::TQRVCEarlyHeader& early = m_EarlyPackage.m_QRVCHeader;
        memset(&m_RebuiltHeader, 0, sizeof m_RebuiltHeader);
        m_RebuiltHeader.Version = early.Version;
        m_RebuiltHeader.HeaderLength = 0;
        m_RebuiltHeader.SetSequenceSeries(early.SequenceSeries);
        m_RebuiltHeader.SetSequenceNo(early.SequenceNo);
        m_pQRVCHeader = &m_RebuiltHeader;
    }
    // The content handed on keeps the early header: the conversion up reads it again.
    m_nHeaderLength = 0;
    return result;
}

}  // namespace dravo_vbn
