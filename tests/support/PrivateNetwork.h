// Test helper: the private network namespace a UDP or multicast test process makes for itself before
// its tests run, so that no datagram of theirs can reach a real network. It has loopback up and one
// interface (one end of a veth pair) that carries IPv4 and IPv6 multicast.
#pragma once

#include <gtest/gtest.h>

namespace dravo_vbn {
namespace test {

// The namespace's multicast interface and its addresses.
const char kPrivateInterface[] = "kesto0";
const char kPrivateIPv4[] = "10.77.0.1";
const char kPrivateIPv6[] = "fd00:77::1";

// Enters a new user and network namespace (or only a network namespace where the process may make one
// without a user namespace) and sets it up. A user namespace can only be entered while the process has
// one thread: call first thing in main. A death test's child takes its parent's findings instead.
void MakePrivateNetwork(bool deathTestChild);

// Null once the process runs in its own network namespace with loopback up; else what is missing.
const char* PrivateNetworkMissing();
// Null once the namespace's interface also carries IPv4 and IPv6 multicast; else what is missing.
const char* PrivateInterfaceMissing();

}  // namespace test
}  // namespace dravo_vbn

// Skip the test (from its body or its fixture's SetUp) where the machine allows no private network.
#define SKIP_WITHOUT_PRIVATE_NETWORK()                                     \
    if (const char* missing_ = ::dravo_vbn::test::PrivateNetworkMissing()) \
    GTEST_SKIP() << missing_

// As SKIP_WITHOUT_PRIVATE_NETWORK, for tests that use the namespace's multicast interface.
#define SKIP_WITHOUT_PRIVATE_INTERFACE()                                     \
    if (const char* missing_ = ::dravo_vbn::test::PrivateInterfaceMissing()) \
    GTEST_SKIP() << missing_
