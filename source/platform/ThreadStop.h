// The stop request of the event loop that runs on the calling thread, for the blocking waits a handler
// makes (a connect, a TLS handshake): they give up once a stop was asked instead of sitting out their
// time-outs.
#pragma once

#include <atomic>

namespace dravo_vbn {

// From now on the calling thread's waits look at request; null: they look at nothing (the default).
void BindThreadStopRequest(const std::atomic<bool>* request);
// False on a thread whose loop bound no request.
bool IsThreadStopRequested();

}  // namespace dravo_vbn
