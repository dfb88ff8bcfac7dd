#include "prober/deadline.h"

#include <gtest/gtest.h>

namespace {

TEST(Deadline, WaitsEndAtTheDeadlineNotBefore)
{
    const timespec deadline = deadline_after({100, 250'000'000}, 3);
    EXPECT_EQ(deadline.tv_sec, 103);
    EXPECT_EQ(deadline.tv_nsec, 250'000'000);

    struct left_case {
        timespec now;
        int milliseconds;
    };
    const left_case cases[] = {
        {{100, 250'000'000}, MAX_WAIT_MILLISECONDS}, // long waits come in short pieces
        {{103, 200'000'000}, 50},
        {{103, 249'000'000}, 1},
        {{103, 249'999'999}, 1}, // a nanosecond left still waits
        {{103, 248'999'999}, 2}, // rounded up, never down
        {{103, 250'000'000}, 0},
        {{103, 250'000'001}, 0},
        {{200, 0}, 0},
        {{103, 200'000'001}, 50},
        {{103, 201'000'000}, 49},
    };
    for (const auto& c : cases)
        EXPECT_EQ(milliseconds_left(c.now, deadline), c.milliseconds)
            << c.now.tv_sec << "." << c.now.tv_nsec;
}

TEST(Deadline, AnArrivalCountsUpToTheDeadlineItself)
{
    const timespec deadline{103, 250'000'000};
    struct arrival_case {
        timespec arrived;
        bool counts;
    };
    const arrival_case cases[] = {
        {{100, 250'000'000}, true},  {{103, 249'999'999}, true}, {{103, 250'000'000}, true},
        {{103, 250'000'001}, false}, {{104, 0}, false},          {{102, 999'999'999}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arrived_by(c.arrived, deadline), c.counts)
            << c.arrived.tv_sec << "." << c.arrived.tv_nsec;
}

} // namespace
