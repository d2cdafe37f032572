// A cached flow that, in queue mode, drops the packages that have already been read.
#pragma once

#include "flow/CachedFlow.h"

namespace dravo_vbn {

class CQueueCachedFlow : public CCachedFlow {
public:
    CQueueCachedFlow(bool queueMode, int inMemoryLimit, int nodeSize, int preallocatedNodes);

    // In queue mode, first drops up to 10 packages below the last one read.
    int Append(const void* data, int length) override;
    int Get(int id, void* buffer, int bufferSize) override;
    // The package whose bytes are handed out stays in memory.
    int GetAddress(int id, void** address) override;
    bool Truncate(int count) override;
    void Clear() override;

private:
    static const int kMaxDropsPerAppend = 10;

    int m_LastReadId;
    bool m_QueueMode;
};

}  // namespace dravo_vbn
