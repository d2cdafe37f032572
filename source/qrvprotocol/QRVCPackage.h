// A QRVC package: the 32-byte QRVC header followed by fields; builds, validates and reads the header.
#pragma once

#include "datastruct/FieldSet.h"
#include "qrvprotocol/QRVCHeader.h"
#include "qrvprotocol/early_revision/EarlyQRVCPackage.h"

namespace dravo_vbn {

class CQRVCPackage : public CFieldSet {
public:
    CQRVCPackage();

    // The header's SequenceSeries: the published flow the package belongs to.
    int GetActiveID() override;
    // Checks the header before anything of it is read; an early revision (first byte below 10) is
    // checked by its own rules and gets a rebuilt header holding its series and sequence number.
    int ValidPackage() override;
    // What ValidPackage sets for a whole version-10 package, for a caller that has made its checks already.
    void TakeCheckedHeader() {
        m_pQRVCHeader = reinterpret_cast<TQRVCHeader*>(Address());
        m_nHeaderLength = QRVC_HEADER_LENGTH;
    }
    // ContentLength = package length - 32.
    int MakePackage() override;

    // Starts a new, empty package of the given TID and chain flag in the existing buffer.
    void PreparePackage(DWORD tid, char chain);
    // Null until the package has been prepared or validated.
    TQRVCHeader* GetQRVCHeader() const { return m_pQRVCHeader; }

private:
    int ValidEarlyPackage();

    TQRVCHeader* m_pQRVCHeader;
    // Holds the header rebuilt from an early-revision package, which has no version-10 header of its own.
    TQRVCHeader m_RebuiltHeader;
    // Validates early-revision content in place; kept so that no received package costs an allocation.
    early_revision::CEarlyQRVCPackage m_EarlyPackage;
};

}  // namespace dravo_vbn
