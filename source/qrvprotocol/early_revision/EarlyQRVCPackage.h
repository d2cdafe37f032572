// Package of an early QRVC revision: a field set whose fields start right after its own short header.
#pragma once

#include <memory>

#include "datastruct/FieldSet.h"
#include "qrvprotocol/early_revision/EarlyQRVCHeader.h"

namespace dravo_vbn {
namespace early_revision {

// The revisions differ only in their header length; stock and md share everything.
class CEarlyQRVCPackage : public CFieldSet {
public:
    explicit CEarlyQRVCPackage(EEarlyRevision revision);

    int GetActiveID() override { return 0; }
    // Copies the header into m_QRVCHeader and takes it off the content.
    int ValidPackage() override;
    // Counts the fields and puts the header, big-endian, in front of them.
    int MakePackage() override;

    EEarlyRevision GetRevision() const { return m_Revision; }
    int GetEarlyHeaderLength() const { return EarlyHeaderLength(m_Revision); }

    TQRVCEarlyHeader m_QRVCHeader;

private:
    EEarlyRevision m_Revision;
};

namespace korlan_revision {
class CQRVCPackage : public CEarlyQRVCPackage {
public:
    CQRVCPackage() : CEarlyQRVCPackage(EARLY_REVISION_KORLAN) {}
};
}  // namespace korlan_revision

namespace stock_revision {
class CQRVCPackage : public CEarlyQRVCPackage {
public:
    CQRVCPackage() : CEarlyQRVCPackage(EARLY_REVISION_STOCK) {}
};
}  // namespace stock_revision

namespace md_revision {
class CQRVCPackage : public CEarlyQRVCPackage {
public:
    CQRVCPackage() : CEarlyQRVCPackage(EARLY_REVISION_MD) {}
};
}  // namespace md_revision

// A package of the given revision's class, without a buffer.
std::unique_ptr<CEarlyQRVCPackage> NewEarlyPackage(EEarlyRevision revision);

}  // namespace early_revision
}  // namespace dravo_vbn
