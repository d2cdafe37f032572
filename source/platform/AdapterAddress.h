// Finds the network adapter that holds a local address: the hardware address a login identifies the
// client's connection by.
#pragma once

struct ifaddrs;

namespace dravo_vbn {

// getifaddrs passing the descriptor gate (platform/DescriptorGate.h); false when the list cannot be read.
bool ReadAdapterList(struct ifaddrs** list);

const int HARDWARE_ADDRESS_BYTES = 6;

// The first six bytes of the hardware address of the first adapter holding address (numeric IPv4 or
// IPv6 text as inet_ntop writes it), zero-filled past a shorter hardware address. False when no adapter
// holds it or the adapter list cannot be read.
bool FindAdapterHardwareAddress(const char* address, unsigned char (&hardware)[HARDWARE_ADDRESS_BYTES]);

}  // namespace dravo_vbn
