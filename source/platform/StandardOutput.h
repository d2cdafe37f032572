// One standard stream (1 or 2) as the line writer finds it, looked at again before each write so that a
// stream the application redirects is followed, and always while the descriptor gate is held, so that a
// descriptor the library is making at that number is never taken for it. The application's open file
// description is never made non-blocking.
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

    // Gate held: writes data at once where the stream takes it whole without waiting (a pipe through a
    // non-blocking description of its own, for at most PIPE_BUF bytes; a datagram or packet socket; a device
    // that is no terminal). The bytes written; -1 with errno EAGAIN where the write would have to wait or
    // could cut the line, for the writer's own thread; another errno when the stream cannot be written
    // (closed, no reader). Raises no SIGPIPE.
    ssize_t WriteNow(const char* data, size_t size);
    // Gate held: a close-on-exec copy of the stream for a write that may wait, made outside every lock;
    // with no descriptor free, the stream itself (*borrowed true: not to be closed). -1 when it is closed.
    int Copy(bool* borrowed) const;
    // Whether a write to the stream's file never waits for a reader (a file, or a device not a terminal).
    static bool NeverWaits(int stream);
    // Lets go of the description of its own, which holds a pipe's write side open for its reader.
    void Close();

private:
    bool Follow(const struct stat& now);

    const int m_nStream;
    // A non-blocking description of its own on the stream's pipe, reopened through /proc.
    int m_nOwn = -1;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
};

// Writes all of data to fd, waiting as long as the stream makes it (on a stream socket, first until the line
// fits its send queue whole): the bytes written, -1 (errno) when none were. Raises no SIGPIPE.
ssize_t WriteWholly(int fd, const char* data, size_t size);

}  // namespace dravo_vbn
