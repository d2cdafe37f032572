#include "platform/PollSet.h"

#include <cerrno>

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

int CPollSet::Slot(int fd) {
    int i = Find(fd);
    if (i < 0) {
        i = m_count++;
        m_fds[i].fd = fd;
        m_fds[i].events = 0;
        m_fds[i].revents = 0;
    }
    return i;
}

bool CPollSet::AddRead(int fd) {
    int i = Find(fd);
    if ((i >= 0 && (m_fds[i].events & POLLIN)) || m_readCount >= kMaxSockets) {
        return false;
    }
    m_fds[Slot(fd)].events |= POLLIN;
    ++m_readCount;
    return true;
}

bool CPollSet::AddWrite(int fd) {
    int i = Find(fd);
    if ((i >= 0 && (m_fds[i].events & POLLOUT)) || m_writeCount >= kMaxSockets) {
        return false;
    }
    m_fds[Slot(fd)].events |= POLLOUT;
    ++m_writeCount;
    return true;
}

int CPollSet::Wait(int timeoutMs) {
    for (int i = 0; i < m_count; ++i) {
        m_fds[i].revents = 0;
    }
    int n = poll(m_fds, static_cast<nfds_t>(m_count), timeoutMs);
    return n < 0 ? -1 : n;
}

bool CPollSet::IsReadReady(int fd) const {
    int i = Find(fd);
    return i >= 0 && (m_fds[i].events & POLLIN) &&
           (m_fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL));
}

bool CPollSet::IsWriteReady(int fd) const {
    int i = Find(fd);
    return i >= 0 && (m_fds[i].events & POLLOUT) &&
           (m_fds[i].revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace dravo_vbn
