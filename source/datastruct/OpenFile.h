// File open with the path separators of stored names ('\\', '/', '$') turned into '/'.
#pragma once

#include <cstdio>

namespace dravo_vbn {

// Paths of more than 200 characters fail (null, errno ENAMETOOLONG) instead of being cut.
FILE* OpenFile(const char* path, const char* mode);
// rename and remove with the same mapping and limit; false (errno kept) on failure.
bool RenameFile(const char* from, const char* to);
bool RemoveFile(const char* path);

}  // namespace dravo_vbn
