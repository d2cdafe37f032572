// Finds the address of a local interface by the leading text of its numeric form.
#pragma once

namespace dravo_vbn {

// The local IPv4 addresses are tried in interface order, loopback interfaces last, so an empty prefix
// picks the first real adapter. The comparison is on text: the prefix 192.168.1 also matches
// 192.168.10.5. Returns out (holding the address) or null when none matched (errno 0) or the addresses
// cannot be read (errno kept: a host short of descriptors cannot read them).
const char* FindLocalIPv4ByPrefix(const char* prefix, char* out, int outSize);

// As FindLocalIPv4ByPrefix for IPv6; on a match also stores the interface's index and prints it.
const char* FindLocalIPv6ByPrefix(const char* prefix, char* out, int outSize, int* interfaceIndex);

}  // namespace dravo_vbn
