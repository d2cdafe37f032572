/*
 * Tests how facts about the local machine are collected into fixed-width records. Where the real
 * machine is read, the values are unknown, so only their form and bounds are checked, or they are
 * compared with what the system calls report. The rules for cutting the host name, choosing
 * adapters, finding a disk serial and judging completeness are tested with made-up input and exact
 * results.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "deepsupervise/LocalSystemInfo.h"

using namespace dravo_deep_supervise;

namespace {

template <size_t N>
std::string Text(const char (&member)[N]) {
    // The check records a missing terminator and goes on; strnlen then keeps the copy inside the
    // member even in that case.
    EXPECT_NE(nullptr, memchr(member, '\0', N)) << "member of width " << N << " is not terminated";
    return std::string(member, strnlen(member, N));
}

bool Matches(const std::string& text, const char* pattern) {
    // The pattern has to match the whole text, not just some part of it.
    return std::regex_match(text, std::regex(pattern));
}

bool IsAddress(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

}  // namespace

TEST(LocalSystemInfoTest, CollectsWellFormedBoundedMembers) {
    TDSWindowsSystemInfo record;
    // Filling the record with a non-zero byte exposes a member that was skipped or left without a
    // terminator.
    memset(&record, 0x5A, sizeof record);
    CollectWindowsSystemInfo(&record);

    EXPECT_EQ('1', record.RecordKind);
    std::string time = Text(record.CollectTime);
    EXPECT_TRUE(Matches(time, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")) << time;
    // A machine may have fewer than two usable adapters, so empty addresses are accepted, and so
    // are empty hardware addresses below.
    for (const std::string& address : {Text(record.IPAddress1), Text(record.IPAddress2)}) {
        EXPECT_TRUE(address.empty() || IsAddress(address)) << address;
    }
    for (const std::string& mac : {Text(record.MacAddress1), Text(record.MacAddress2)}) {
        EXPECT_TRUE(Matches(mac, "([0-9A-F]{12})?")) << mac;
    }
    char host[256] = {};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    std::string hostName = Text(record.HostName);
    EXPECT_EQ(std::string(host).substr(0, hostName.size()), hostName);
    // The member may hold a shortened name, so the check above takes any prefix. This one demands
    // at least the first eight characters, since the cut falls at nine, or at eight when the ninth
    // would split a character.
    EXPECT_EQ(std::min<size_t>(strlen(host), 8), std::min<size_t>(hostName.size(), 8));
    struct utsname system;
    ASSERT_EQ(0, uname(&system));
    EXPECT_EQ(std::string(system.release).substr(0, 5), Text(record.OSVersion));
    // Nothing can be said about this value on an unknown machine, so the call is there just for
    // its terminator check.
    Text(record.DiskSerial);
    EXPECT_TRUE(Matches(Text(record.CPUID), "([0-9A-F]{16})?"));
    Text(record.BIOSSerial);
    std::string volume = Text(record.VolumeInfo);
    // A text of 24 characters is accepted as it is, because a value cut to the member's width may
    // have lost its last fields.
    EXPECT_TRUE(Matches(volume, "/,[0-9A-F]+,[^,]*,[0-9]+") || volume.size() == 24) << volume;
    EXPECT_EQ(CompletenessStatus(record), record.CompletenessStatus);
}

TEST(LocalSystemInfoTest, HostNameNeverEndsInsideADoubleByteCharacter) {
    // Nine bytes are kept, and an odd number of high bytes among them means that the last one has
    // lost its partner and is dropped. Letters after a hex escape must not be hex digits, or the
    // compiler would read them as part of it.
    struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"ABCDEFGHI", "ABCDEFGHI"},
        {"ABCDEFGHIJKL", "ABCDEFGHI"},
        {"short", "short"},
        {"", ""},
        {"ABCDEFG\xC4\xE3XYZ", "ABCDEFG\xC4\xE3"},  // two high bytes among the first nine
        {"ABCDEFGH\xC4\xE3XYZ", "ABCDEFGH"},        // one: the ninth byte starts a character
    };
    for (const auto& c : cases) {
        char out[10];
        memset(out, 'z', sizeof out);
        CutHostName(c.name, out);
        EXPECT_STREQ(c.expected, out);
    }
}

TEST(LocalSystemInfoTest, AdapterSlotsPreferUpAdaptersWithAHardwareAddress) {
    const TAdapter loopback{"127.0.0.1", "000000000000", true};
    const TAdapter up1{"10.0.0.1", "0A0000000001", true};
    const TAdapter up2{"10.0.0.2", "0A0000000002", true};
    const TAdapter up3{"10.0.0.3", "0A0000000003", true};
    const TAdapter down1{"", "0B0000000001", false};
    const TAdapter down2{"fe80::2", "000000000000", false};
    const TAdapter down3{"10.1.0.3", "0B0000000003", false};
    // Adapters that are up and have a hardware address come first, and those that are down fill
    // what remains in list order, even without a hardware address. That is why the second case
    // takes down2 before down3. The loopback entry is up but has an all-zero address, and is left
    // out even when a slot stays empty.
    struct {
        std::vector<TAdapter> adapters;
        const TAdapter* slot1;
        const TAdapter* slot2;
    } cases[] = {
        {{loopback, down1, up1, down2}, &up1, &down1},
        {{down1, down2, down3}, &down1, &down2},
        {{up1, up2, up3, down1}, &up1, &up2},
        {{loopback, down2}, &down2, nullptr},
        {{loopback}, nullptr, nullptr},
        {{}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        TDSWindowsSystemInfo record = {};
        FillAdapterSlots(c.adapters, &record);
        EXPECT_EQ(c.slot1 ? c.slot1->address : "", record.IPAddress1);
        EXPECT_EQ(c.slot1 ? c.slot1->hardware : "", record.MacAddress1);
        EXPECT_EQ(c.slot2 ? c.slot2->address : "", record.IPAddress2);
        EXPECT_EQ(c.slot2 ? c.slot2->hardware : "", record.MacAddress2);
    }
}

TEST(LocalSystemInfoTest, DiskSerialComesFromTheFirstPhysicalDeviceThatHasOne) {
    namespace fs = std::filesystem;
    // The process ID keeps parallel runs apart, and leftovers of an earlier run are removed first.
    fs::path root = fs::temp_directory_path() / ("ds_block." + std::to_string(getpid()));
    fs::remove_all(root);
    fs::path block = root / "block";
    fs::path udev = root / "udev";
    auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(path) << text;
    };
    write(block / "loop0" / "dev", "7:0\n");
    write(block / "loop0" / "serial", "LOOPSERIAL\n");  // not physical: no device entry
    write(block / "sdc" / "dev", "8:32\n");
    write(block / "sdc" / "device" / "serial", "  SDC-SERIAL  \n");
    write(block / "sdb" / "dev", "8:16\n");
    fs::create_directories(block / "sdb" / "device");  // physical, but without any serial
    write(block / "vda" / "dev", "254:0\n");
    write(block / "vda" / "serial", "VIRTIO\n");
    fs::create_directories(block / "vda" / "device");
    // Devices are expected in order of name, not of creation: sdb comes first but has no serial,
    // and sdc comes before vda. The surrounding spaces are trimmed.
    EXPECT_EQ("SDC-SERIAL", FindDiskSerial(block.string(), udev.string()));

    write(block / "sda" / "dev", "8:0\n");
    write(block / "sda" / "device" / "serial", "SYSFS\n");
    // The udev entry is found through the device number 8:0 and wins over the serial in sysfs.
    // Within it the short serial is taken, not the longer one with the model name.
    write(udev / "b8:0", "S:disk/by-id/x\nE:ID_SERIAL=Model_UDEV123\nE:ID_SERIAL_SHORT=UDEV123\n");
    EXPECT_EQ("UDEV123", FindDiskSerial(block.string(), udev.string()));
    EXPECT_EQ("", FindDiskSerial((root / "missing").string(), udev.string()));
    fs::remove_all(root);
}

TEST(LocalSystemInfoTest, CompletenessNeedsTheNineEssentialMembers) {
    TDSWindowsSystemInfo full = {};
    char* essential[] = {full.BIOSSerial, full.CPUID,       full.HostName,  full.DiskSerial, full.CollectTime,
                         full.IPAddress1, full.MacAddress1, full.OSVersion, full.VolumeInfo};
    for (char* member : essential) {
        member[0] = 'x';
    }
    EXPECT_EQ('0', CompletenessStatus(full));
    for (char* member : essential) {
        TDSWindowsSystemInfo gap = full;
        // The pointers lead into the full record, so the byte offset from its start is used to
        // empty the same member in the copy.
        reinterpret_cast<char*>(&gap)[member - reinterpret_cast<char*>(&full)] = '\0';
        EXPECT_EQ('3', CompletenessStatus(gap));
    }
}

TEST(LocalSystemInfoTest, OfflineRecordCutsItsTexts) {
    TDSOfflineInfo record;
    memset(&record, 'z', sizeof record);
    // The phone number is cut from 25 to 20 characters and the investor ID from 21 to 18.
    BuildOfflineInfo("1234567890123456789012345", "ABCDEFGHIJKLMNOPQRSTU", &record);
    EXPECT_EQ('6', record.RecordKind);
    EXPECT_TRUE(std::regex_match(record.CollectTime, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_STREQ("12345678901234567890", record.InvestorTel);
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQR", record.InvestorID);
    EXPECT_EQ('2', record.EndMark);
    // The record is reused on purpose: null texts must clear what the first call left there.
    BuildOfflineInfo(nullptr, nullptr, &record);
    EXPECT_STREQ("", record.InvestorTel);
    EXPECT_STREQ("", record.InvestorID);
}
