// Linked into each test program that runs on the test network. Where
// scripts/testnet could build none (a package builder without root or
// network namespaces), the program runs none of its tests: it says so in
// one line and exits 77, which CTest counts as skipped.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "test_network.h"

namespace {

struct test_network_environment : testing::Environment {
    void SetUp() override
    {
        if (!test_network_name().empty())
            return;
        std::printf("skipped: no test network; it needs root and network namespaces, "
                    "and scripts/testnet up said what was missing\n");
        std::fflush(stdout);
        std::_Exit(77);
    }
};

const testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new test_network_environment);

} // namespace
