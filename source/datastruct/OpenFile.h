// Files under the flow path: opened with the path separators of stored names ('\\', '/', '$') turned into
// '/'.
#pragma once

#include <cstdio>
#include <string>

namespace dravo_vbn {

// The name (not null) as the system takes it. Only the system limits its length: a name it refuses fails
// (ENAMETOOLONG) instead of being cut into another file's name.
std::string LocalPath(const char* path);

// Null (errno EINVAL) for a null path or a mode other than fopen's "r", "w" and "a" with "+" and "b", else
// what fopen gives for the name as the system takes it, opened as platform/Descriptor.h opens files.
FILE* OpenFile(const char* path, const char* mode);

// errno, or EIO when the call that failed left none: a failure is never taken for success.
int LastFileError();

}  // namespace dravo_vbn
