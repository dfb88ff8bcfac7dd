#include "prober/run_token.h"

#include <gtest/gtest.h>

namespace {

TEST(RunToken, DiffersFromRunToRunWhicheverSourceAnswers)
{
    // Two runs side by side must not share a token, nor take all zeros,
    // which an unfilled token would be.
    const run_token none{};
    const run_token first = read_run_token();
    const run_token second = read_run_token();
    EXPECT_NE(first, second);
    EXPECT_NE(first, none);
    // /dev/urandom, where getrandom is missing (before Linux 3.17, or
    // refused by a sandbox's filter).
    run_token from_device{};
    run_token again{};
    ASSERT_TRUE(filled_by_urandom(from_device));
    ASSERT_TRUE(filled_by_urandom(again));
    EXPECT_NE(from_device, again);
    EXPECT_NE(from_device, none);
    const run_token early = token_from_clocks();
    const run_token late = token_from_clocks();
    EXPECT_NE(early, late);
    EXPECT_NE(early, none);
}

} // namespace
