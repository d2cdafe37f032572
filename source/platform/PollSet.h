// Readiness wait over at most 64 read and 64 write sockets; poll() keeps descriptors above 1024 usable.
#pragma once

#include <poll.h>

namespace dravo_vbn {

class CPollSet {
public:
    static const int kMaxSockets = 64;

    CPollSet();

    void Clear();
    // False when the socket is already in the read set or the set is full.
    bool AddRead(int fd);
    bool AddWrite(int fd);
    bool HasSockets() const { return m_count > 0; }

    // Waits up to timeoutMs; returns the number of ready sockets, 0 on timeout, -1 on error.
    int Wait(int timeoutMs);

    // Select's notion of ready: hang-ups and errors count, so the handler sees them on its next read or
    // write.
    bool IsReadReady(int fd) const;
    bool IsWriteReady(int fd) const;

private:
    int Find(int fd) const;
    // Adds event for fd, counted in *count; one lookup serves both the duplicate check and the slot.
    bool Add(int fd, short event, int* count);

    struct pollfd m_fds[2 * kMaxSockets];
    int m_count;
    int m_readCount;
    int m_writeCount;
};

}  // namespace dravo_vbn
