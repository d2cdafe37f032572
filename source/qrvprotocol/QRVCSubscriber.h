// Receiver of one subscribed sequence series; the QRVC layer hands it the series' packages in order.
#pragma once

#include "platform/Types.h"

namespace dravo_vbn {

class CQRVCPackage;

class CQRVCSubscriber {
public:
    virtual ~CQRVCSubscriber() {}
    virtual void SetCommPhaseNo(WORD phase) = 0;
    virtual WORD GetSequenceSeries() = 0;
    // Packages received so far; the next one accepted is numbered count + 1.
    virtual int GetReceivedCount() = 0;
    // Must count the package; the result is not looked at.
    virtual int HandleMessage(CQRVCPackage* package) = 0;
};

}  // namespace dravo_vbn
