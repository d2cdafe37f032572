#include "platform/AdapterAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "platform/DescriptorGate.h"

namespace dravo_vbn {

namespace {

// The numeric text of an IPv4 or IPv6 entry; empty for other families.
std::string AddressText(const struct sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        struct sockaddr_in v4;
        memcpy(&v4, address, sizeof v4);
        return inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text) != nullptr ? text : "";
    }
    if (address->sa_family == AF_INET6) {
        struct sockaddr_in6 v6;
        memcpy(&v6, address, sizeof v6);
        return inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text) != nullptr ? text : "";
    }
    return "";
}

}  // namespace

bool ReadAdapterList(struct ifaddrs** list) {
    // The C library reads the list through a netlink socket of its own.
    CMakingDescriptors making;
    return getifaddrs(list) == 0;
}

bool FindAdapterHardwareAddress(const char* address, unsigned char (&hardware)[HARDWARE_ADDRESS_BYTES]) {
    memset(hardware, 0, sizeof hardware);
    if (address == nullptr || address[0] == '\0') {
        return false;
    }
    struct ifaddrs* list = nullptr;
    if (!ReadAdapterList(&list)) {
        return false;
    }
    const char* adapter = nullptr;
    for (const struct ifaddrs* entry = list; entry != nullptr && adapter == nullptr;
         entry = entry->ifa_next) {
        if (entry->ifa_name != nullptr && entry->ifa_addr != nullptr &&
            AddressText(entry->ifa_addr) == address) {
            adapter = entry->ifa_name;
        }
    }
    // The link-layer entry of the same adapter carries its hardware address; an adapter without one (a
    // tunnel) leaves the bytes zero.
    for (const struct ifaddrs* entry = list; entry != nullptr && adapter != nullptr;
         entry = entry->ifa_next) {
        if (entry->ifa_name != nullptr && strcmp(entry->ifa_name, adapter) == 0 &&
            entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET) {
            struct sockaddr_ll link;
            memcpy(&link, entry->ifa_addr, sizeof link);
            size_t length = link.sll_halen < sizeof hardware ? link.sll_halen : sizeof hardware;
            memcpy(hardware, link.sll_addr, length);
            break;
        }
    }
    freeifaddrs(list);
    return adapter != nullptr;
}

}  // namespace dravo_vbn
