// Writes to a standard stream (1 or 2) without ever waiting for it and without changing how the
// application's own writes to it behave: its open file description is never made non-blocking.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace dravo_vbn {

class CStandardOutput {
public:
    explicit CStandardOutput(int stream) : m_nStream(stream) {}
    ~CStandardOutput() { Close(); }
    CStandardOutput(const CStandardOutput&) = delete;
    CStandardOutput& operator=(const CStandardOutput&) = delete;

    // What the stream took at once; -1 with errno EAGAIN when it is full, another errno when it cannot be
    // written (closed, no reader). Raises no SIGPIPE.
    ssize_t Write(const char* data, size_t size);
    // The descriptor to wait on for room after EAGAIN.
    int Descriptor() const { return m_nOwn >= 0 ? m_nOwn : m_nStream; }
    // Whether a write to the stream's file never waits for a reader (a file, or a device not a terminal).
    static bool NeverWaits(int stream);
    // Lets go of the descriptor of its own, which holds a pipe's write side open for its reader.
    void Close();

private:
    bool Follow(const struct stat& now);

    const int m_nStream;
    // A descriptor of its own on the stream's file, opened non-blocking, for a pipe or a character device.
    int m_nOwn = -1;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
    bool m_bSocket = false;
};

}  // namespace dravo_vbn
