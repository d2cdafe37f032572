#include "platform/ThreadStop.h"

namespace dravo_vbn {

namespace {

// Initial-exec: read without a call into the dynamic linker, whose record of each thread's dynamic TLS the
// sanitizers cannot always walk in a process that exits while a thread of the library still runs.
__attribute__((tls_model("initial-exec"))) thread_local const std::atomic<bool>* t_pStopRequest = nullptr;

}  // namespace

void BindThreadStopRequest(const std::atomic<bool>* request) {
    t_pStopRequest = request;
}

bool IsThreadStopRequested() {
    return t_pStopRequest != nullptr && t_pStopRequest->load();
}

}  // namespace dravo_vbn
