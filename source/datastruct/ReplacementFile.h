// A file's whole new content, written beside it under a name of its own and renamed over it, so that a crash
// never leaves half of it and writers on one file at the same moment never spoil each other's.
#pragma once

#include <functional>
#include <string>

namespace dravo_vbn {

enum class EPlacement {
    Replace,
    // Only while no file is there: a file someone else put there meanwhile is kept (EEXIST).
    OnlyWhereMissing,
    // Only while no file is there or the one there is of no use (TReplacement::usable says which): a usable
    // file someone put there meanwhile, in this process or another, is kept (EEXIST), however long ago.
    OnlyOverUnusable,
};

// What a caller of ReplaceFile may ask on the way, and learn of it.
struct TReplacement {
    // Asked once the new file is on disk, before it takes the old one's place: false gives the replacement
    // up (ECANCELED), as one that a newer content has made pointless.
    std::function<bool()> stillWanted;
    // For OnlyOverUnusable: true when the content of the file in place (its first few KiB) is to be kept.
    std::function<bool(const std::string&)> usable;
    // Set when the new file took its place, even if the folder's sync then failed.
    bool inPlace = false;
};

// Replaces the file at path (separators mapped as OpenFile maps them) with content, on disk before it takes
// the old file's place, and the folder synced after; the new file keeps the permissions of the file it
// replaces, or gets those OpenFile's "wb" would give. 0, or the system's error number of the step that
// failed (EIO for a write that makes no progress); nothing of the attempt is left behind, except after a
// failed folder sync, when the new file is in place but may not survive a power cut. Every replacement
// holds the folder locked while it puts its file in place, and one OnlyOverUnusable holds it from its look
// at the file in place to the rename, so that no other replacement's file, of this process or another,
// comes between the two; a hold is waited for no longer than half a second (a replacement that only
// replaces then goes on without, one OnlyOverUnusable fails with EWOULDBLOCK).
int ReplaceFile(const char* path, const std::string& content, EPlacement placement = EPlacement::Replace,
                TReplacement* replacement = nullptr);

// Removes what replacements of the file at path that were killed half-way left beside it (path, then
// ".kesto-save.", a process id, a point and a count: a name no one gives a copy of their own), however many
// there are; never one that a replacement under way, in this process or another, is still writing, and no
// other file.
void RemoveAbandonedReplacements(const char* path);

}  // namespace dravo_vbn
