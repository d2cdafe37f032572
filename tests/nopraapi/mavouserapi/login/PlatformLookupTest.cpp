// The two machine lookups of the login information: the adapter that holds a local address, and the size
// of the program's own file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/AdapterAddress.h"
#include "platform/ProgramFile.h"

namespace {

using dravo_vbn::FindAdapterHardwareAddress;
using dravo_vbn::HARDWARE_ADDRESS_BYTES;

// Compares the lookups' results with fixed expectations and with what Linux itself reports: sysfs
// for hardware addresses, /proc/self/exe for the program's size. The adapter tests hand the lookup
// a raw byte buffer and compare it through this helper, whose lowercase, colon-separated text
// matches the sysfs form.
std::string HardwareText(const unsigned char (&hardware)[HARDWARE_ADDRESS_BYTES]) {
    // Six pairs of hex digits, five colons and the terminating null: 12 + 5 + 1 = 18.
    char text[18];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", hardware[0], hardware[1], hardware[2],
             hardware[3], hardware[4], hardware[5]);
    return text;
}

TEST(AdapterAddressTest, TheLoopbackAdapterHasNoHardwareAddress) {
    unsigned char hardware[HARDWARE_ADDRESS_BYTES];
    ASSERT_TRUE(FindAdapterHardwareAddress("127.0.0.1", hardware));
    EXPECT_EQ(HardwareText(hardware), "00:00:00:00:00:00");
}

TEST(AdapterAddressTest, AnAddressNoAdapterHoldsIsNotFound) {
    unsigned char hardware[HARDWARE_ADDRESS_BYTES];
    for (const char* address : {"192.0.2.77", "2001:db8::77", "", "not an address"}) {
        EXPECT_FALSE(FindAdapterHardwareAddress(address, hardware)) << address;
        // The buffer starts uninitialized, so zeros here show that a failed lookup clears it too.
        EXPECT_EQ(HardwareText(hardware), "00:00:00:00:00:00") << address;
    }
}

// Every IPv4 address of an adapter with a hardware address finds the address the system shows for it.
TEST(AdapterAddressTest, EachAdapterAddressFindsItsHardwareAddress) {
    struct ifaddrs* list = nullptr;
    ASSERT_EQ(0, getifaddrs(&list));
    int checked = 0;
    for (const struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry's address may be null, so that is tested before its family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        std::ifstream file(std::string("/sys/class/net/") + entry->ifa_name + "/address");
        std::string shown;
        // Six bytes show as 17 characters; adapters with no address or one of another length are
        // skipped. Loopback's all-zero address has 17 too, so it is checked.
        if (!(file >> shown) || shown.size() != 17) {
            continue;
        }
        struct sockaddr_in v4;
        memcpy(&v4, entry->ifa_addr, sizeof v4);
        char address[INET_ADDRSTRLEN];
        ASSERT_NE(nullptr, inet_ntop(AF_INET, &v4.sin_addr, address, sizeof address));
        unsigned char hardware[HARDWARE_ADDRESS_BYTES];
        ASSERT_TRUE(FindAdapterHardwareAddress(address, hardware)) << address;
        EXPECT_EQ(HardwareText(hardware), shown) << entry->ifa_name;
        checked++;
    }
    freeifaddrs(list);
    // Without this, a machine where every entry was skipped would pass with nothing compared.
    EXPECT_GT(checked, 0);
}

TEST(ProgramFileTest, TheSizeIsThatOfTheRunningProgram) {
    uint32_t size = 0;
    ASSERT_TRUE(dravo_vbn::GetProgramFileSize(&size));
    // Narrowed to the lookup's 32 bits, so sizes are compared modulo 2^32.
    EXPECT_EQ(size, static_cast<uint32_t>(
                        std::filesystem::file_size(std::filesystem::read_symlink("/proc/self/exe"))));
}

}  // namespace
