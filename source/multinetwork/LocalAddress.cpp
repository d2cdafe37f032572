/*
 * Walks the host's interface list and picks a local address whose numeric text starts with a given
 * prefix. Both public functions read the list, leave the search to one shared helper that writes
 * into the caller's buffer, and free the list on the way out. What they return is therefore the
 * caller's own buffer, and errno tells a list that could not be read from a search without a
 * match.
 */
#include "multinetwork/LocalAddress.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/AdapterAddress.h"
#include "platform/DescriptorGate.h"
#include "platform/Print.h"
#include "platform/Socket.h"

namespace dravo_vbn {

namespace {

// The up interfaces' addresses of one family, non-loopback ones first: the first that begins with the
// prefix is written to out and its entry returned.
const struct ifaddrs* FindByPrefix(const struct ifaddrs* list, int family, const char* prefix, char* out,
                                   int outSize) {
    const size_t prefixLength = strlen(prefix);
    for (int pass = 0; pass < 2; ++pass) {
        const bool loopbackPass = pass == 1;
        for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != family ||
                (entry->ifa_flags & IFF_UP) == 0 ||
                ((entry->ifa_flags & IFF_LOOPBACK) != 0) != loopbackPass) {
                continue;
            }
            uint16_t port;
            // Each candidate goes straight into out, so after a search without a match the buffer
            // may still hold the last address tried.
            if (!SockAddrToText(entry->ifa_addr, out, outSize, &port)) {
                continue;
            }
            if (strncmp(out, prefix, prefixLength) == 0) {
                return entry;
            }
        }
    }
    return nullptr;
}

}  // namespace

const char* FindLocalIPv4ByPrefix(const char* prefix, char* out, int outSize) {
    struct ifaddrs* list = nullptr;
    if (!ReadAdapterList(&list)) {
        return nullptr;
    }
    const struct ifaddrs* found = FindByPrefix(list, AF_INET, prefix, out, outSize);
    freeifaddrs(list);
    if (found == nullptr) {
        // CMultiSocket::Failed reads errno next; a value left over from earlier would be taken for
        // a failed system call.
        errno = 0;
        return nullptr;
    }
    return out;
}

const char* FindLocalIPv6ByPrefix(const char* prefix, char* out, int outSize, int* interfaceIndex) {
    struct ifaddrs* list = nullptr;
    if (!ReadAdapterList(&list)) {
        return nullptr;
    }
    const struct ifaddrs* found = FindByPrefix(list, AF_INET6, prefix, out, outSize);
    const char* result = nullptr;
    if (found != nullptr) {
        {
            // The C library asks through a socket of its own.
            CMakingDescriptors making;
            *interfaceIndex = static_cast<int>(if_nametoindex(found->ifa_name));
        }
        Print("ipv6:%s index:%d\n", out, *interfaceIndex);
        result = out;
    }
    // Freed only now because found and its interface name point into the list.
    freeifaddrs(list);
    if (result == nullptr) {
        errno = 0;
    }
    return result;
}

}  // namespace dravo_vbn
