/*
 * Reads and writes the early header at the front of a field set: ValidPackage strips it from
 * received bytes, and MakePackage puts it in front of fields to be sent. The revision given at
 * construction fixes the header length both use.
 */
#include "qrvprotocol/early_revision/EarlyQRVCPackage.h"

#include "event/EventMonitor.h"

namespace dravo_vbn {
namespace early_revision {

CEarlyQRVCPackage::CEarlyQRVCPackage(EEarlyRevision revision)
    : CFieldSet(0), m_QRVCHeader(), m_Revision(revision) {
    m_QRVCHeader.Chain = 'L';
}

// Returns the whole size on success, so 50 bytes with a 20-byte header need ContentLength 30 and
// give 50. The header comes off only after both checks, which leaves the content in place on -1
// and -2.
int CEarlyQRVCPackage::ValidPackage() {
    const int headerLength = GetEarlyHeaderLength();
    m_nHeaderLength = 0;
    if (Length() < headerLength) {
        return -1;
    }
    m_QRVCHeader.Read(Address(), headerLength);
    if (m_QRVCHeader.ContentLength != Length() - headerLength) {
        g_EventMonitor.Report(LOG_INFO, "vbn_frame",
                              "QRVPackage Length Inconsistent: TransactionId=%08x,Length()-QRVCHLEN=%d "
                              "m_QRVCHeader.ContentLength=%d",
                              m_QRVCHeader.TransactionId, Length(), m_QRVCHeader.ContentLength);
        return -2;
    }
    Pop(headerLength);
    return m_QRVCHeader.ContentLength + headerLength;
}

int CEarlyQRVCPackage::MakePackage() {
    const int headerLength = GetEarlyHeaderLength();
    // Taken before Push, which adds the header to the length.
    m_QRVCHeader.ContentLength = static_cast<uint16_t>(Length());
    int fieldCount = 0;
    for (CFieldIterator it = GetFieldIterator(nullptr); !it.IsEnd(); it.Next()) {
        fieldCount++;
    }
    m_QRVCHeader.FieldCount = static_cast<uint16_t>(fieldCount);
    char* header = Push(headerLength);
    if (header == nullptr) {
        return -1;
    }
    m_QRVCHeader.Write(header, headerLength);
    return 0;
}

std::unique_ptr<CEarlyQRVCPackage> NewEarlyPackage(EEarlyRevision revision) {
    switch (revision) {
        case EARLY_REVISION_STOCK:
            return std::unique_ptr<CEarlyQRVCPackage>(new stock_revision::CQRVCPackage());
        case EARLY_REVISION_MD:
            return std::unique_ptr<CEarlyQRVCPackage>(new md_revision::CQRVCPackage());
        case EARLY_REVISION_KORLAN:
            // Korlan shares the return below, which also catches a value outside the enum.
            break;
    }
    return std::unique_ptr<CEarlyQRVCPackage>(new korlan_revision::CQRVCPackage());
}

}  // namespace early_revision
}  // namespace dravo_vbn
