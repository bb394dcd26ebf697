// Test entry: refuses to run anywhere but inside the simulated appliance, because the tests
// write the appliance's real paths ("/etc.defaults", "/tmp", "/var/log", ...).
#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool listing = ::testing::GTEST_FLAG(list_tests);
    if (!listing && !vexotest::FileExists("/sandbox/profile")) {
        std::fprintf(stderr, "%s: run me inside the simulated appliance (sim/appliance-run)\n",
                     argv[0]);
        return 1;
    }
    return RUN_ALL_TESTS();
}
