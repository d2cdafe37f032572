/*
 * Hands out a flow's packages in order by keeping the next identifier and the phase it belongs to.
 * Each GetNext compares phases first, then the count, then copies the package, and moves on only
 * when the copy succeeds.
 */
#include "flow/FlowReader.h"

#include <cstdio>

#include "event/EventMonitor.h"

namespace dravo_vbn {

CFlowReader::CFlowReader() : m_Flow(nullptr), m_CommPhaseNo(0), m_NextId(0), m_FailureReported(false) {}

int CFlowReader::AttachFlow(CFlow* flow, int startId) {
    m_Flow = flow;
    // Taken here so that the first GetNext sees no phase change, which would replace startId with
    // 0.
    m_CommPhaseNo = flow->GetCommPhaseNo();
    m_NextId = startId;
    return 0;
}

void CFlowReader::SetStartId(int id) {
    m_NextId = id;
}

bool CFlowReader::GetNext(CPackage* package) {
    if (m_Flow == nullptr) {
        return false;
    }
    WORD phase = m_Flow->GetCommPhaseNo();
    if (phase != m_CommPhaseNo) {
        m_CommPhaseNo = phase;
        m_NextId = 0;
    }
    if (m_NextId >= m_Flow->GetCount()) {
        return false;
    }
    int length = m_Flow->Get(m_NextId, package->Address(), package->Length());
    if (length < 0) {
        // Reported once per reader, since a retry would fail on the same identifier each time.
        if (!m_FailureReported) {
            m_FailureReported = true;
            PrintAndReport(LOG_ERROR, "vbn_frame", "Error, ",
                           "CFlowReader::%s, get nextID[%d] failed. maybe node was popped",
                           "dravo_vbn::CFlowReader::GetNext", m_NextId);
        }
        return false;
    }
    ++m_NextId;
    package->Truncate(length);
    package->ValidPackage();
    return true;
}

}  // namespace dravo_vbn
