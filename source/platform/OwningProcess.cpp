#include "platform/OwningProcess.h"

#include <unistd.h>

namespace dravo_vbn {

COwningProcess::COwningProcess() : m_Pid(getpid()) {}

bool COwningProcess::IsCurrent() const {
    return getpid() == m_Pid;
}

}  // namespace dravo_vbn
