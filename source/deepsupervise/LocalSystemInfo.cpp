/*
 * Gathers the machine's identity from system calls, sysfs, the udev database and the mount table
 * into a fixed-size record, and builds the smaller offline record. CollectWindowsSystemInfo clears
 * the record, runs one filler after another and judges completeness last. The fillers write to
 * separate members and do not read each other's results, so one that finds nothing does not stop
 * the rest. Texts are cut to their member's size. The exported rules, such as slot choice and
 * host-name cutting, take their input as arguments instead of asking the system.
 */
#include "deepsupervise/LocalSystemInfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>

#include "platform/AdapterAddress.h"
#include "platform/BoundedRead.h"
#include "platform/DescriptorGate.h"

namespace dravo_deep_supervise {

namespace {

// Marks an adapter without a hardware address; FillAdapterSlots compares with it.
const char kNoHardware[] = "000000000000";
const int kHardwareBytes = 6;
const int kHostNameBytes = 9;
const int kMaxAdapterSlots = 2;
const int kAttributeLimit = 4096;
// Far above what a udev record or the mount table of a working system holds.
const size_t kUdevRecordLimit = 64 * 1024;
const size_t kMountTableLimit = 1024 * 1024;
const uint64_t kBytesPerGiB = 1ull << 30;

// Cuts the text to the member's size less one, so a long value is shortened, not refused.
template <size_t N>
void CopyText(char (&member)[N], const std::string& text) {
    size_t length = std::min(text.size(), N - 1);
    memcpy(member, text.data(), length);
    member[length] = '\0';
}

template <size_t N>
void CopyText(char (&member)[N], const char* text) {
    size_t length = text == nullptr ? 0 : strnlen(text, N - 1);
    if (length > 0) {
        memcpy(member, text, length);
    }
    member[length] = '\0';
}

// The 19 characters of the time and the terminator fill the 20 bytes exactly. If the clock or the
// conversion fails, the member becomes empty.
void FillCollectTime(char (&member)[20]) {
    time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr ||
        strftime(member, sizeof member, "%Y-%m-%d %H:%M:%S", &local) == 0) {
        member[0] = '\0';
    }
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return std::string();
    }
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// At most the first limit bytes of a system file; empty when it cannot be opened. Opened as the library
// opens every file, so that a program another thread starts inherits nothing of it.
std::string FileStart(const std::string& path, size_t limit) {
    std::string text;
    dravo_vbn::ReadSmallFile(path.c_str(), limit, &text);
    text.resize(std::min(text.size(), limit));
    return text;
}

// A sysfs attribute or small system file, without surrounding blanks; empty when it cannot be read.
std::string ReadAttribute(const std::string& path) {
    return Trim(FileStart(path, kAttributeLimit));
}

// Finds a line such as "E:ID_SERIAL_SHORT=S123" and returns "S123". The first match wins; no match
// gives an empty text.
std::string UdevProperty(const std::string& databaseFile, const std::string& name) {
    std::istringstream in(FileStart(databaseFile, kUdevRecordLimit));
    std::string prefix = "E:" + name + "=";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            return Trim(line.substr(prefix.size()));
        }
    }
    return std::string();
}

// A longer address is cut to its first 6 bytes and a shorter one padded with zeros: the two bytes
// 02 1A give "021A00000000".
std::string HardwareText(const sockaddr_ll* link) {
    unsigned char bytes[kHardwareBytes] = {};
    memcpy(bytes, link->sll_addr, std::min<int>(link->sll_halen, kHardwareBytes));
    char text[2 * kHardwareBytes + 1];
    snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
             bytes[5]);
    return text;
}

// Every interface once, in the order the system lists them (its link entries come first, by index).
std::vector<TAdapter> ListAdapters() {
    std::vector<TAdapter> adapters;
    ifaddrs* list = nullptr;
    if (!dravo_vbn::ReadAdapterList(&list)) {
        return adapters;
    }
    std::vector<std::string> names;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr) {
            continue;
        }
        // The system lists an interface once per address. names and adapters grow together, so an
        // index into one fits the other.
        size_t index = std::find(names.begin(), names.end(), entry->ifa_name) - names.begin();
        if (index == names.size()) {
            names.push_back(entry->ifa_name);
            adapters.push_back(TAdapter{std::string(), kNoHardware, false});
        }
        TAdapter& adapter = adapters[index];
        adapter.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        // A later address of the same interface replaces an earlier one, so the last usable one is
        // kept.
        switch (entry->ifa_addr->sa_family) {
            case AF_PACKET:
                adapter.hardware = HardwareText(reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr));
                break;
            case AF_INET:
                if (inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                              sizeof text) != nullptr) {
                    adapter.address = text;
                }
                break;
            // An IPv6 text too long for the record is passed over, since cutting it would give a
            // different address.
            case AF_INET6:
                if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                              text, sizeof text) != nullptr &&
                    strlen(text) < sizeof(TDSWindowsSystemInfo::IPAddress1)) {
                    adapter.address = text;
                }
                break;
        }
    }
    freeifaddrs(list);
    return adapters;
}

void FillHostName(char (&member)[10]) {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) {
        CutHostName(name, member);
    }
}

// Five characters fit: release "6.8.0-31-generic" becomes "6.8.0".
void FillOsVersion(char (&member)[6]) {
    struct utsname system;
    if (uname(&system) == 0) {
        CopyText(member, system.release);
    }
}

// Windows' ProcessorId: the signature (EAX) and feature flags (EDX) of leaf 1, EDX first.
void FillCpuId(char (&member)[17]) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
        snprintf(member, sizeof member, "%08X%08X", edx, eax);
    }
#else
    // The empty member makes CompletenessStatus answer '3' on these processors.
    member[0] = '\0';
#endif
}

// The file-system type of the mount that "/" resolves to: the last one listed for it.
std::string RootFileSystemType() {
    std::istringstream in(FileStart("/proc/self/mountinfo", kMountTableLimit));
    std::string line;
    std::string type;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        // The number of fields before " - " varies, so the type is read after it: "29 1 8:2 / / rw
        // - ext4 /dev/sda2 rw" has the mount point fifth and gives "ext4".
        size_t separator = line.find(" - ");
        if (mountPoint != "/" || separator == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(separator + 3));
        tail >> type;
    }
    return type;
}

// With 26214400 blocks of 4096 bytes the size is 100 GiB, as in "/,1A2B3C4D,ext4,100". If statvfs
// fails, serial and size are 0 and the member is still filled. Anything past 24 characters is cut.
void FillVolumeInfo(char (&member)[25]) {
    struct statvfs volume;
    unsigned int serial = 0;
    uint64_t gib = 0;
    if (statvfs("/", &volume) == 0) {
        serial = static_cast<unsigned int>(volume.f_fsid);
        gib = static_cast<uint64_t>(volume.f_blocks) * volume.f_frsize / kBytesPerGiB;
    }
    snprintf(member, sizeof member, "%s,%X,%s,%d", "/", serial, RootFileSystemType().c_str(),
             static_cast<int>(gib));
}

// A step that runs out of memory fails alone: its member stays empty and the next step still runs.
template <class Step>
void RunStep(Step step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace

// Counts the bytes from 0x80 up among the first 9, taking two for each double-byte character.
// Eight ASCII letters and one high byte give an odd count, so the cut falls at 8 and drops the
// half character. Three letters and three double-byte characters give 6 and keep all 9.
void CutHostName(const char* name, char* out) {
    int highBytes = 0;
    for (int i = 0; i < kHostNameBytes && name[i] != '\0'; ++i) {
        highBytes += static_cast<unsigned char>(name[i]) >= 0x80;
    }
    size_t length = strnlen(name, highBytes % 2 == 0 ? kHostNameBytes : kHostNameBytes - 1);
    memcpy(out, name, length);
    out[length] = '\0';
}

// Up adapters with an all-zero hardware address, such as the loopback, are left out entirely,
// while a down adapter is taken whatever its address. One up and two down adapters give the up one
// in slot 1 and the first down one in slot 2. Slots without an adapter are not written, so the
// record must be cleared beforehand.
void FillAdapterSlots(const std::vector<TAdapter>& adapters, TDSWindowsSystemInfo* record) {
    std::vector<const TAdapter*> upList;
    std::vector<const TAdapter*> downList;
    for (const TAdapter& adapter : adapters) {
        if (adapter.up) {
            if (adapter.hardware != kNoHardware && upList.size() < kMaxAdapterSlots) {
                upList.push_back(&adapter);
            }
        } else if (downList.size() < kMaxAdapterSlots) {
            downList.push_back(&adapter);
        }
    }
    std::vector<const TAdapter*> slots = upList;
    slots.insert(slots.end(), downList.begin(), downList.end());
    if (slots.size() > 0) {
        CopyText(record->IPAddress1, slots[0]->address);
        CopyText(record->MacAddress1, slots[0]->hardware);
    }
    if (slots.size() > 1) {
        CopyText(record->IPAddress2, slots[1]->address);
        CopyText(record->MacAddress2, slots[1]->hardware);
    }
}

// Asks three sources per device, the udev database first and then two sysfs files, and moves on to
// the next device when all are empty. An unreadable blockDir gives an empty text.
std::string FindDiskSerial(const std::string& blockDir, const std::string& udevDataDir) {
    std::vector<std::string> devices;
    DIR* directory;
    {
        dravo_vbn::CMakingDescriptors making;
        directory = opendir(blockDir.c_str());
    }
    if (directory != nullptr) {
        while (const dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.') {
                devices.push_back(entry->d_name);
            }
        }
        closedir(directory);
    }
    // readdir promises no order; sorting makes the choice the same on every run.
    std::sort(devices.begin(), devices.end());
    for (const std::string& device : devices) {
        std::string base = blockDir + "/" + device;
        if (access((base + "/device").c_str(), F_OK) != 0) {
            continue;  // loop, ram, zram and mapper devices have no physical device
        }
        // The database names a block device by its numbers: a dev attribute of "8:0" leads to the
        // file "b8:0".
        std::string serial =
            UdevProperty(udevDataDir + "/b" + ReadAttribute(base + "/dev"), "ID_SERIAL_SHORT");
        if (serial.empty()) {
            serial = ReadAttribute(base + "/device/serial");
        }
        if (serial.empty()) {
            serial = ReadAttribute(base + "/serial");
        }
        if (!serial.empty()) {
            return serial;
        }
    }
    return std::string();
}

// The second adapter slot does not count, as a machine may have only one. Only emptiness is
// tested, so a hardware address of twelve zeros passes as filled.
char CompletenessStatus(const TDSWindowsSystemInfo& record) {
    const char* essential[] = {record.BIOSSerial,  record.CPUID,       record.HostName,
                               record.DiskSerial,  record.CollectTime, record.IPAddress1,
                               record.MacAddress1, record.OSVersion,   record.VolumeInfo};
    for (const char* member : essential) {
        if (member[0] == '\0') {
            return '3';
        }
    }
    return '0';
}

// Clearing first matters: a step that fails leaves its member untouched, and the zeros make it
// read as empty. The steps that build strings or lists go through RunStep, while the others work
// in fixed buffers. The status must come last, since it looks at the finished members. The BIOS
// serial is normally readable by root alone, so under an ordinary account the status is usually
// '3'.
void CollectWindowsSystemInfo(TDSWindowsSystemInfo* record) {
    memset(record, 0, sizeof *record);
    record->RecordKind = '1';
    FillOsVersion(record->OSVersion);
    FillCollectTime(record->CollectTime);
    FillHostName(record->HostName);
    RunStep([record] { FillAdapterSlots(ListAdapters(), record); });
    RunStep([record] { CopyText(record->BIOSSerial, ReadAttribute("/sys/class/dmi/id/product_serial")); });
    RunStep([record] { CopyText(record->DiskSerial, FindDiskSerial("/sys/block", "/run/udev/data")); });
    FillCpuId(record->CPUID);
    RunStep([record] { FillVolumeInfo(record->VolumeInfo); });
    record->CompletenessStatus = CompletenessStatus(*record);
}

// Allocates nothing, so it needs no RunStep, and the clearing leaves the bytes behind each text
// zero.
void BuildOfflineInfo(const char* investorTel, const char* investorID, TDSOfflineInfo* record) {
    memset(record, 0, sizeof *record);
    record->RecordKind = '6';
    FillCollectTime(record->CollectTime);
    CopyText(record->InvestorTel, investorTel);
    CopyText(record->InvestorID, investorID);
    record->EndMark = '2';
}

}  // namespace dravo_deep_supervise
