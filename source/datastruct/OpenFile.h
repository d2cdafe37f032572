// Files under the flow path: opened with the path separators of stored names ('\\', '/', '$') turned into
// '/', and the warning that one of them could not be written.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "event/Mutex.h"

namespace dravo_vbn {

// The name (not null) as the system takes it. Only the system limits its length: a name it refuses fails
// (ENAMETOOLONG) instead of being cut into another file's name.
std::string LocalPath(const char* path);

// Null (errno EINVAL) for a null path or a mode other than fopen's "r", "w" and "a" with "+" and "b", else
// what fopen gives for the name as the system takes it, opened as platform/Descriptor.h opens files.
FILE* OpenFile(const char* path, const char* mode);
// rename and remove with the same mapping; false (errno kept, EINVAL for a null path) on failure.
bool RenameFile(const char* from, const char* to);
bool RemoveFile(const char* path);
// A new file beside path that no one else writes, named path, a point and a suffix that no file there has,
// opened for writing with the permissions OpenFile's "wb" would give; *name is set to the name as the system
// takes it. Null (errno kept) on failure.
FILE* CreateUniqueFile(const char* path, std::string* name);

// errno, or EIO when the call that failed left none: a failure is never taken for success.
int LastFileError();

// Says that a file could not be written, once per cause (the system's error number), on standard output
// and at LOG_WARNING with the file and the system's reason: each owner of files keeps one, so that a full
// disk says so once per object rather than once per write.
class CWriteFailureNotice {
public:
    // kind: what the file is to the user ("resume file"). The embedding program's sink is called outside
    // the notice's own lock.
    void Tell(const char* kind, const char* file, int error);

private:
    CMutex m_Lock;
    std::vector<int> m_ToldErrors;
};

}  // namespace dravo_vbn
