// The main of the UDP and multicast suites: the private network comes first, while the process still has
// one thread; listing the tests needs none.
#include <gtest/gtest.h>

#include <cstring>

#include "support/PrivateNetwork.h"

int main(int argc, char** argv) {
    bool listing = false;
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || strcmp(argv[i], "--gtest_list_tests") == 0;
        deathTestChild = deathTestChild || strncmp(argv[i], "--gtest_internal_run_death_test",
                                                   strlen("--gtest_internal_run_death_test")) == 0;
    }
    if (!listing) {
        dravo_vbn::test::MakePrivateNetwork(deathTestChild);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
