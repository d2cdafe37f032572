// Passes the packages of one subscribed series to its subscriber, strictly in sequence.
#pragma once

#include "qrvprotocol/QrvcPackageVersionTrans.h"

namespace dravo_vbn {

class CQRVCPackage;
class CQRVCSubscriber;

class CQRVCSubEndPoint {
public:
    // subscriber is not owned.
    explicit CQRVCSubEndPoint(CQRVCSubscriber* subscriber) : m_pSubscriber(subscriber) {}
    virtual ~CQRVCSubEndPoint() {}

    CQRVCSubEndPoint(const CQRVCSubEndPoint&) = delete;
    CQRVCSubEndPoint& operator=(const CQRVCSubEndPoint&) = delete;

    // 0 when the package was delivered or, as a duplicate of one already counted, consumed and skipped;
    // -1 when packages are missing before it: the session cannot go on.
    int HandlePackage(CQRVCPackage* package);
    void Restart() { m_VersionTrans.Restart(); }

private:
    CQRVCSubscriber* m_pSubscriber;
    QrvcPackageVersionTrans m_VersionTrans;
};

}  // namespace dravo_vbn
