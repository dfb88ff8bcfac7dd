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
    const run_token early = token_from_clocks();
    const run_token late = token_from_clocks();
    EXPECT_NE(early, late);
    EXPECT_NE(early, none);
}

} // namespace
