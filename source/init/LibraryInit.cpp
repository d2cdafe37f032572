#include "init/LibraryInit.h"

#include <cstdio>

#include "event/Logger.h"

namespace dravo_vbn {

void InitLibrary() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    InstallStdLogger();
    printf("CVbnRegister.....Init...\n");
    fflush(stdout);
}

}  // namespace dravo_vbn
