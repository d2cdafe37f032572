// The one thread that runs the library's exit work when threads call exit at the same moment.
#pragma once

namespace dravo_vbn {

// The C library does not keep two exits apart: a second thread walks the exit-handler list beside the
// first, runs handlers twice and reads blocks of the list that the first frees. Each of the library's exit
// handlers starts here, so a second exit waits at the first of them it meets.
class CExitingThread {
public:
    // The first thread to come is the exiting one and goes on, every time it comes; any other waits here
    // for good, the process ending under it with the first one's status.
    static void Claim();
    // In a forked child, whose only thread is its own.
    static void ForgetInChild();
};

}  // namespace dravo_vbn
