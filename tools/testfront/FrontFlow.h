// A queue flow that knows how far its publisher has read, so the front can hold back what it queues.
#pragma once

#include "flow/QueueCachedFlow.h"

namespace kesto_testfront {

class CFrontFlow : public dravo_vbn::CQueueCachedFlow {
public:
    CFrontFlow();

    int Get(int id, void* buffer, int bufferSize) override;
    // Packages appended and not read yet.
    int GetBacklog() { return GetCount() - m_nNextUnread; }

private:
    int m_nNextUnread;
};

}  // namespace kesto_testfront
