/*
 * Gathers descriptors with the events wanted of them and hands them to one poll() call. A round
 * runs Clear, the adds, Wait, then the readiness questions, which read what poll() left in the
 * entries. Find is a linear search that adds and questions share.
 */
#include "platform/PollSet.h"

namespace dravo_vbn {

CPollSet::CPollSet() : m_count(0), m_readCount(0), m_writeCount(0) {}

void CPollSet::Clear() {
    m_count = 0;
    m_readCount = 0;
    m_writeCount = 0;
}

int CPollSet::Find(int fd) const {
    for (int i = 0; i < m_count; ++i) {
        if (m_fds[i].fd == fd) {
            return i;
        }
    }
    return -1;
}

bool CPollSet::Add(int fd, short event, int* count) {
    int i = Find(fd);
    if ((i >= 0 && (m_fds[i].events & event)) || *count >= kMaxSockets) {
        return false;
    }
    // A descriptor wanted for both directions shares one entry but counts in both sets. With 64
    // distinct descriptors for each direction, 128 entries are used, exactly the array's size.
    if (i < 0) {
        i = m_count++;
        m_fds[i].fd = fd;
        m_fds[i].events = 0;
        // Until Wait runs, the new entry answers not ready.
        m_fds[i].revents = 0;
    }
    m_fds[i].events |= event;
    ++*count;
    return true;
}

bool CPollSet::AddRead(int fd) {
    return Add(fd, POLLIN, &m_readCount);
}

bool CPollSet::AddWrite(int fd) {
    return Add(fd, POLLOUT, &m_writeCount);
}

int CPollSet::Wait(int timeoutMs) {
    int n = poll(m_fds, static_cast<nfds_t>(m_count), timeoutMs);
    return n < 0 ? -1 : n;
}

bool CPollSet::IsReadReady(int fd) const {
    int i = Find(fd);
    // An error on a descriptor added only for writing does not make it read ready.
    return i >= 0 && (m_fds[i].events & POLLIN) &&
           (m_fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

bool CPollSet::IsWriteReady(int fd) const {
    int i = Find(fd);
    return i >= 0 && (m_fds[i].events & POLLOUT) &&
           (m_fds[i].revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace dravo_vbn
