// Test helper: the few route-netlink requests that set up a private network namespace (a veth pair,
// links up, addresses, routes), each answered by the kernel's acknowledgement.
#pragma once

#include <netinet/in.h>

#include <string>

namespace dravo_vbn {
namespace test {

class CNetlink {
public:
    CNetlink();
    ~CNetlink();
    CNetlink(const CNetlink&) = delete;
    CNetlink& operator=(const CNetlink&) = delete;

    // Each returns null on success, else the request and the kernel's reason.
    const char* AddVethPair(const char* name, const char* peer);
    const char* SetUp(int index);
    // A permanent address: no duplicate detection, usable at once.
    const char* AddAddress(int family, int index, const void* address, int prefixLength);
    // A route of the family's destination prefix through the interface.
    const char* AddRoute(int family, int index, const void* destination, int prefixLength);

private:
    class CRequest;
    const char* Send(CRequest& request, const char* what);

    int m_fd;
    unsigned m_sequence;
    std::string m_failure;
};

}  // namespace test
}  // namespace dravo_vbn
