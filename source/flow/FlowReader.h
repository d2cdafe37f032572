// Reads a flow package by package, restarting at 0 when the flow enters a new communication phase.
#pragma once

#include "datastruct/Package.h"
#include "flow/Flow.h"

namespace dravo_vbn {

class CFlowReader {
public:
    CFlowReader();

    int AttachFlow(CFlow* flow, int startId);
    void SetStartId(int id);
    // The identifier the next GetNext reads.
    int GetNextId() const { return m_NextId; }

    // Expects a package whose content spans its whole buffer after the reserve; on success the content is
    // the next package, already validated. False when there is nothing new or the next package is no longer
    // held; the reader then stays where it is.
    bool GetNext(CPackage* package);

private:
    CFlow* m_Flow;
    WORD m_CommPhaseNo;
    int m_NextId;
    bool m_FailureReported;
};

}  // namespace dravo_vbn
