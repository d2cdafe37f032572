// Reading a small file whole without trusting its size: never more than a bound plus one byte.
#pragma once

#include <cstddef>
#include <string>

namespace dravo_vbn {

// Reads from descriptor until its end or until limit + 1 bytes are in text, so a file larger than limit
// shows as text.size() > limit without being read whole. False (errno kept) on a read error.
bool ReadAtMost(int descriptor, size_t limit, std::string* text);

// What ReadSmallFile gives for a path that names something other than a regular file.
const int kNotRegularFile = -1;

// Opens the regular file at path as platform/Descriptor.h opens files and reads it as ReadAtMost does;
// something else in its place (a FIFO, a device) is never opened, nor waited on. 0, kNotRegularFile, or the
// system's error number (never 0 for a failure).
int ReadSmallFile(const char* path, size_t limit, std::string* text);

// Opens whatever path names (a FIFO is read as its writer writes it) as platform/Descriptor.h opens files,
// and reads it as ReadAtMost does. 0, or the system's error number (never 0 for a failure).
int ReadFileAtMost(const char* path, size_t limit, std::string* text);

}  // namespace dravo_vbn
