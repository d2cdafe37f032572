// The size of the running program's own file, part of the identification a client sends at login.
#pragma once

#include <cstdint>

namespace dravo_vbn {

// The low 32 bits of the size in bytes of the file the process was started from; false (errno kept)
// when it cannot be read.
bool GetProgramFileSize(uint32_t* size);

}  // namespace dravo_vbn
