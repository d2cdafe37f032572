#include "platform/ThreadStop.h"

namespace dravo_vbn {

namespace {

thread_local const std::atomic<bool>* t_pStopRequest = nullptr;

}  // namespace

void BindThreadStopRequest(const std::atomic<bool>* request) {
    t_pStopRequest = request;
}

bool IsThreadStopRequested() {
    return t_pStopRequest != nullptr && t_pStopRequest->load();
}

}  // namespace dravo_vbn
