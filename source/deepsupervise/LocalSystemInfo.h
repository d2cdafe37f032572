// Collection of this machine's identifying information, and the offline record of an investor.
#pragma once

#include <string>
#include <vector>

#include "DeepSuperviseUserApi.h"

namespace dravo_deep_supervise {

// Fills every member of record from Linux sources (the mapping is documented with the record); a member
// that cannot be read stays empty and makes the status '3'. Starts no process.
void CollectWindowsSystemInfo(TDSWindowsSystemInfo* record);

// The offline record: kind '6', the current local time, the two texts cut to 20 and 18 characters (null
// as empty), end mark '2'.
void BuildOfflineInfo(const char* investorTel, const char* investorID, TDSOfflineInfo* record);

// The rules of collection, apart from the system calls that feed them.

// One network adapter in the system's listing order; hardware is 12 upper-case hexadecimal digits.
struct TAdapter {
    std::string address;
    std::string hardware;
    bool up;
};

// The host name cut to 9 bytes, or 8 when 9 would end inside a double-byte character; out holds 10.
void CutHostName(const char* name, char* out);
// Slot 1 then slot 2: up adapters with a non-zero hardware address first, then adapters that are down.
void FillAdapterSlots(const std::vector<TAdapter>& adapters, TDSWindowsSystemInfo* record);
// The serial of the first physical block device under blockDir (by name) that has one.
std::string FindDiskSerial(const std::string& blockDir, const std::string& udevDataDir);
// '0' when all nine essential members are filled, else '3'.
char CompletenessStatus(const TDSWindowsSystemInfo& record);

}  // namespace dravo_deep_supervise
