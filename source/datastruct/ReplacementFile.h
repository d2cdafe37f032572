// A file's whole new content, written beside it under a name of its own and renamed over it, so that a crash
// never leaves half of it and writers on one file at the same moment never spoil each other's.
#pragma once

#include <string>

namespace dravo_vbn {

// Replaces the file at path (separators mapped as OpenFile maps them) with content, on disk before it takes
// the old file's place; the new file gets the permissions OpenFile's "wb" would give. 0, or the system's
// error number of the step that failed; nothing of the attempt is left behind.
int ReplaceFile(const char* path, const std::string& content);

// Removes what replacements of the file at path that were killed half-way left beside it (path, a point,
// a process id, a point and a count), however many there are; never one that a replacement under way, in
// this process or another, is still writing, and no other file.
void RemoveAbandonedReplacements(const char* path);

}  // namespace dravo_vbn
