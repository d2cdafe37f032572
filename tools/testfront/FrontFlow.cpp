#include "testfront/FrontFlow.h"

namespace kesto_testfront {

namespace {

// Packages read are dropped as new ones come, so a few nodes serve a connection however much it is sent.
const int kNodeSize = 0x10000;
const int kPreallocatedNodes = 2;

}  // namespace

CFrontFlow::CFrontFlow() : CQueueCachedFlow(true, 0, kNodeSize, kPreallocatedNodes), m_nNextUnread(0) {}

int CFrontFlow::Get(int id, void* buffer, int bufferSize) {
    const int length = CQueueCachedFlow::Get(id, buffer, bufferSize);
    if (length >= 0 && id >= m_nNextUnread) {
        m_nNextUnread = id + 1;
    }
    return length;
}

}  // namespace kesto_testfront
