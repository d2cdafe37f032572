// How the library makes a descriptor: close-on-exec from the call that makes it, so that a program another
// thread starts inherits none, and never numbered 0, 1 or 2, which a process started with its standard
// streams closed hands out first: a line printed then would go into a connection or a file of the library.
#pragma once

#include <sys/types.h>

#include <cstdio>

namespace dravo_vbn {

// fd itself when it is above 2 or negative; else a close-on-exec copy above 2, the original closed. -1
// (errno kept) when no copy can be made, the original closed too.
int KeepAboveStandardStreams(int fd);

// open with O_CLOEXEC added, kept above the standard streams, passing the descriptor gate
// (platform/DescriptorGate.h); -1 (errno kept) on failure.
int OpenDescriptor(const char* path, int flags, mode_t mode = 0);
// The same for the line writer, which opens while it holds the gate.
int OpenDescriptorInsideGate(const char* path, int flags, mode_t mode = 0);

// fopen for the modes "r", "w" and "a", each with "+" and "b" as fopen takes them, over OpenDescriptor;
// files are made with the permissions fopen gives. Null (errno kept; EINVAL for another mode) on failure.
FILE* OpenStream(const char* path, const char* mode);

}  // namespace dravo_vbn
