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

    // Gate held: writes data where the stream takes it whole without waiting: a file on a local file system;
    // a socket through MSG_DONTWAIT (a stream socket only when data goes in one piece of a Unix socket or
    // fits the room its send queue has left, which on TCP is told only in bytes queued, so that a queue
    // nearly full, or an application thread writing to it meanwhile, can still take part of the data); a pipe
    // or a terminal through a non-blocking description of its own, and a pipe without one through a write
    // that cannot wait, at most PIPE_BUF bytes for either; a device that is no terminal. The bytes written;
    // -1 with errno EAGAIN where the write would have to wait or could cut the line (a file on a network file
    // system, a terminal of another user, a stream socket or pipe without room), for the writer's own thread;
    // another errno when the stream cannot be written (closed, no reader). Raises no SIGPIPE. Learning what
    // the stream is may itself wait for a network file system's server.
    ssize_t WriteWithoutWaiting(const char* data, size_t size);
    // Gate held: a close-on-exec copy of the stream for a write that may wait, which stays the stream's
    // file whatever the number comes to name; with no descriptor free, the stream itself (*borrowed true:
    // not to be closed). -1 when it is closed.
    int Copy(bool* borrowed) const;
    // The most bytes of lines kept that one write takes whole at this moment (on TCP as far as its room can
    // be told beforehand), for lines to go out together; 0 where each line goes alone: a socket that keeps
    // each write a message of its own, and a terminal, which a pause or a nearly full buffer makes take part
    // of a write.
    size_t TakesTogether() const;
    // Whether a write to the stream waits for no reader (a file, or a device not a terminal); a slow disk
    // can still make it wait.
    static bool WaitsForNoReader(int stream);
    // Lets go of the description of its own, which holds a pipe's write side open for its reader.
    void Close();

private:
    bool Follow(const struct stat& now);

    const int m_nStream;
    // A non-blocking description of its own on the stream's pipe or terminal, reopened through /proc.
    int m_nOwn = -1;
    dev_t m_Device = 0;
    ino_t m_Inode = 0;
};

// Writes all of data to fd, waiting as long as the stream makes it (on a stream socket, first until the line
// fits its send queue whole unless it goes in one piece; on a non-blocking description, until the stream
// has room), or, with waitMs not below 0, at most about waitMs for the stream's room: the bytes written, -1
// (errno, EAGAIN where the wait ran out) when none were. Raises no SIGPIPE.
ssize_t WriteWholly(int fd, const char* data, size_t size, int waitMs);

}  // namespace dravo_vbn
