// Sets up the library's process-wide state in its fixed load-time order.
#pragma once

namespace dravo_vbn {

// Runs once; later calls do nothing.
void InitLibrary();

}  // namespace dravo_vbn
