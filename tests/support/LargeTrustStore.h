// Test helper: a large trust bundle in place of the default trust store, and the ends of its reads.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "support/ScratchDir.h"
#include "support/WriteLine.h"

namespace dravo_vbn {
namespace test {

// A large trust bundle (a CA, many times over) as the default trust store, whose every read the test sees
// end: a library thread that has read it is then taking it in, inside the TLS library.
class CLargeTrustStore {
public:
    CLargeTrustStore(const CScratchDir& scratch, const std::string& certificate, size_t size)
        : m_Path(scratch.Path() + "/bundle.pem"), m_Watch(inotify_init1(IN_CLOEXEC)) {
        std::string bundle;
        while (bundle.size() < size) {
            bundle += certificate;
        }
        const int fd = open(m_Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        WriteLine(fd, bundle);
        close(fd);
        inotify_add_watch(m_Watch, m_Path.c_str(), IN_CLOSE_NOWRITE);
        setenv("SSL_CERT_FILE", m_Path.c_str(), 1);
    }
    ~CLargeTrustStore() {
        close(m_Watch);
        unsetenv("SSL_CERT_FILE");
        unlink(m_Path.c_str());
    }
    CLargeTrustStore(const CLargeTrustStore&) = delete;
    CLargeTrustStore& operator=(const CLargeTrustStore&) = delete;

    // How many reads of the file have ended, once count have (a few more may end together) or 10 s have
    // passed without one.
    int WaitReads(int count) const {
        int seen = 0;
        while (seen < count) {
            pollfd p = {m_Watch, POLLIN, 0};
            char events[4096];
            const ssize_t n = poll(&p, 1, 10000) == 1 ? read(m_Watch, events, sizeof events) : -1;
            if (n <= 0) {
                return seen;
            }
            for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                               reinterpret_cast<const inotify_event*>(events + at)->len) {
                seen++;
            }
        }
        return seen;
    }

private:
    const std::string m_Path;
    const int m_Watch;
};

}  // namespace test
}  // namespace dravo_vbn
