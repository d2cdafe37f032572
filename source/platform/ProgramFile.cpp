#include "platform/ProgramFile.h"

#include <sys/stat.h>

namespace dravo_vbn {

bool GetProgramFileSize(uint32_t* size) {
    // The link names the program's file even when it was started through another link or path.
    struct stat info;
    if (stat("/proc/self/exe", &info) != 0) {
        return false;
    }
    *size = static_cast<uint32_t>(static_cast<uint64_t>(info.st_size));
    return true;
}

}  // namespace dravo_vbn
