// Process-wide socket start-up, made once at library load.
#pragma once

namespace dravo_vbn {

class CSocketInit {
public:
    // Every send of the framework already passes MSG_NOSIGNAL, but TLS writes go through the TLS library's
    // own write(); so a host program that left SIGPIPE at its default gets it ignored, and a reset peer
    // cannot kill the process. A handler the host installed is kept.
    CSocketInit();
    virtual ~CSocketInit();
    CSocketInit(const CSocketInit&) = delete;
    CSocketInit& operator=(const CSocketInit&) = delete;
};

// Makes the one socket start-up object; first among the network set-up steps at load. Idempotent.
void InitSockets();

}  // namespace dravo_vbn
