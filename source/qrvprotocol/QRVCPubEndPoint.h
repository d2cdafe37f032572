// Publishes one flow as one sequence series: sends what the flow holds and numbers the packages.
#pragma once

#include "flow/FlowReader.h"
#include "qrvprotocol/QRVCPackage.h"
#include "qrvprotocol/QrvcPackageVersionTrans.h"

namespace dravo_vbn {

class CFlow;
class CQRVCProtocol;

class CQRVCPubEndPoint {
public:
    static const int kPackagesPerPass = 40;

    // flow is not owned (its reader holds it); reading starts at startId.
    CQRVCPubEndPoint(CFlow* flow, WORD series, int startId, bool oldSession, CQRVCProtocol* protocol);
    virtual ~CQRVCPubEndPoint() {}

    CQRVCPubEndPoint(const CQRVCPubEndPoint&) = delete;
    CQRVCPubEndPoint& operator=(const CQRVCPubEndPoint&) = delete;

    // One pass of up to 40 packages; returns the number sent. The pass ends early when the flow has
    // nothing more, a send fails or the connection is gone.
    int PublishPackages();
    void SetStartId(int startId) { m_Reader.SetStartId(startId); }

private:
    WORD m_wSequenceSeries;
    CQRVCProtocol* m_pProtocol;
    CQRVCPackage m_Package;
    CFlowReader m_Reader;
    bool m_bOldSession;
    QrvcPackageVersionTrans m_VersionTrans;
};

}  // namespace dravo_vbn
