/*
 * Sets SIGPIPE to ignored for the whole process, once, if its action is still the default.
 */
#include "network/SocketInit.h"

#include <signal.h>

#include "event/EventMonitor.h"

namespace dravo_vbn {

CSocketInit::CSocketInit() {
    struct sigaction current;
    if (sigaction(SIGPIPE, nullptr, &current) != 0) {
        RUNTIME_ERROR("Can not init socket");
    }
    // sa_handler is meaningful only without SA_SIGINFO, so the flag is tested before the handler
    // is compared.
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (sigaction(SIGPIPE, &ignore, nullptr) != 0) {
            RUNTIME_ERROR("Can not init socket");
        }
    }
}

CSocketInit::~CSocketInit() {}

void InitSockets() {
    static CSocketInit socketInit;
}

}  // namespace dravo_vbn
