// Load-time entry of the shared library: everything is set up here, in one place and one order.
#include "init/LibraryInit.h"

__attribute__((constructor)) static void LoadKestoLibrary() {
    dravo_vbn::InitLibrary();
}
