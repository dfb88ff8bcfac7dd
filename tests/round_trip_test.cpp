#include "prober/round_trip.h"

#include "prober/nanoseconds.h"

#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

namespace {

std::int64_t nanoseconds(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

TEST(RoundTripMicroseconds, WholeMicrosecondsNeverBelowZero)
{
    struct time_case {
        timespec sent;
        timespec received;
        std::uint32_t microseconds;
    };
    const time_case cases[] = {
        {{5, 0}, {5, 0}, 0},
        {{5, 100000}, {5, 942999}, 842},
        {{1, 999999000}, {2, 841000}, 842},
        {{7, 0}, {10, 0}, 3000000},
        {{100000, 500}, {100000, 999}, 0},
        {{9, 0}, {8, 999999000}, 0}, // stamped before the send's clock read
        {{9, 500}, {9, 0}, 0},
        {{9, 0}, {9, 999}, 0},
        {{0, 0}, {4295, 0}, 4295000000u - 4294967296u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_trip_microseconds(c.sent, c.received), c.microseconds)
            << c.sent.tv_sec << "." << c.sent.tv_nsec << " to " << c.received.tv_sec << "."
            << c.received.tv_nsec;
}

TEST(ArrivedAfterRequest, NothingFromBeforeTheRequestAnswersIt)
{
    struct order_case {
        timespec sent;
        timespec received;
        std::int64_t error;
        bool after;
    };
    // 999 ns: a stamp cut down to the microsecond, carried over exactly.
    const order_case cases[] = {
        {{5, 0}, {5, 0}, 0, true},
        {{5, 0}, {5, 0}, 999, true},
        {{5, 100000}, {5, 942999}, 0, true},
        {{1, 999999000}, {2, 1000}, 999, true},
        {{9, 500}, {9, 0}, 999, true}, // within the microsecond a stamp is cut to
        {{9, 999}, {9, 0}, 999, true},
        {{9, 1000}, {9, 0}, 999, false}, // a whole microsecond before
        {{9, 0}, {8, 999999000}, 999, false},
        {{2, 0}, {1, 500000000}, 999, false}, // queued while the list was read
        {{100, 0}, {0, 0}, 999, false},
        {{9, 1}, {9, 0}, 0, false},                // a nanosecond early, the times exact
        {{9, 500}, {9, 0}, 40, false},             // early by more than a close pair's error
        {{9, 40}, {9, 0}, 40, true},               // early by no more than it
        {{9, 2'500'000}, {9, 0}, 2'500'000, true}, // a preempted pair's error
        {{9, 2'500'001}, {9, 0}, 2'500'000, false},
        {{1, 999'999'990}, {2, 0}, 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arrived_after_request(c.sent, c.received, c.error), c.after)
            << c.sent.tv_sec << "." << c.sent.tv_nsec << " then " << c.received.tv_sec << "."
            << c.received.tv_nsec << " within " << c.error;
}

// The two monotonic readings around the time of day: its midpoint, and half
// their spread, rounded up, as the error.
TEST(PairOfReadings, MidpointAndHalfTheSpread)
{
    struct pair_case {
        timespec before, after;
        std::int64_t midpoint, error;
    };
    const pair_case cases[] = {
        {{7, 100}, {7, 100}, 7'000'000'100, 0},
        {{7, 100}, {7, 160}, 7'000'000'130, 30},
        {{7, 100}, {7, 161}, 7'000'000'130, 31},
        {{7, 999'999'900}, {8, 100}, 8'000'000'000, 100},
        {{7, 0}, {7, 5'000'000}, 7'002'500'000, 2'500'000},
    };
    for (const auto& c : cases) {
        const clock_pair pair = pair_of_readings(c.before, {1'000'000'007, 0}, c.after);
        EXPECT_EQ(nanoseconds(pair.monotonic), c.midpoint);
        EXPECT_EQ(pair.error, c.error);
        EXPECT_EQ(nanoseconds(pair.time_of_day), 1'000'000'007'000'000'000);
    }
}

// A pair read across a preemption: the process lost 5 ms before the time of
// day was read, or after it, so the midpoint is 2.5 ms off the moment it
// was read, one way or the other. The clocks here are exact: the time of
// day runs 1e9 s ahead of the monotonic clock. Carried over with such a
// pair, a real answer that came right after its request would seem to have
// come before it; it is still taken, and a datagram that came before the
// request by more than the pair's spread is still not, however the pair
// was cut.
TEST(ArrivedAfterRequest, PairReadAcrossAPreemptionLosesNoAnswerAndLetsNoEarlyDatagramIn)
{
    constexpr std::int64_t AHEAD = 1'000'000'000 * std::int64_t{1'000'000'000};
    const std::int64_t request_left = 500'000'000'000;
    const timespec run_start = timespec_of(request_left - 100'000'000);
    struct pair_case {
        const char* name;
        std::int64_t before, time_of_day_read, after; // monotonic
    };
    const std::int64_t read = request_left + 20'000'000;
    const pair_case pairs[] = {
        {"close pair", read - 30, read, read + 30},
        {"preempted before the time of day", read - 5'000'000, read, read},
        {"preempted after the time of day", read, read, read + 5'000'000},
    };
    struct arrival_case {
        std::int64_t after_request; // when it came, from the request's leaving
        bool answer;
    };
    const arrival_case arrivals[] = {
        {0, true},         {1, true},           {1'000, true},       {10'000, true},
        {2'600'000, true}, {-5'000'001, false}, {-6'000'000, false}, {-10'000'000, false},
    };
    for (const auto& p : pairs) {
        const clock_pair clocks = pair_of_readings(timespec_of(p.before),
                                                   timespec_of(p.time_of_day_read + AHEAD),
                                                   timespec_of(p.after));
        for (const auto& a : arrivals) {
            const timespec stamp = timespec_of(request_left + a.after_request + AHEAD);
            const auto carried =
                stamp_on_monotonic_clock(stamp, clocks.time_of_day, clocks.monotonic, run_start);
            ASSERT_TRUE(carried.has_value());
            EXPECT_EQ(arrived_after_request(timespec_of(request_left), *carried, clocks.error),
                      a.answer)
                << p.name << ": came " << a.after_request << " ns after the request";
        }
    }
}

TEST(StampOnMonotonicClock, KernelStampTranslated)
{
    // The run began at monotonic 100 s; the time of day runs 1e9 s ahead.
    const timespec run_start{100, 0};
    struct stamp_case {
        const char* name;
        std::optional<timespec> stamp;
        timespec time_of_day_now;
        timespec monotonic_now;
        std::optional<timespec> translated;
    };
    const stamp_case cases[] = {
        {"stamped 250 us before the read",
         timespec{1'000'000'105, 999'750'000},
         {1'000'000'106, 0},
         {106, 0},
         timespec{105, 999'750'000}},
        {"stamped as read",
         timespec{1'000'000'106, 500},
         {1'000'000'106, 500},
         {106, 500},
         timespec{106, 500}},
        {"stamp in the future",
         timespec{1'000'000'106, 1},
         {1'000'000'106, 0},
         {106, 0},
         std::nullopt},
        {"stamp older than the run",
         timespec{1'000'000'099, 0},
         {1'000'000'106, 0},
         {106, 0},
         std::nullopt},
        {"time of day stepped forward since arrival",
         timespec{1'000'000'105, 0},
         {1'000'003'705, 0},
         {106, 0},
         std::nullopt},
        {"time of day stepped back since arrival",
         timespec{1'000'000'105, 0},
         {999'996'505, 0},
         {106, 0},
         std::nullopt},
        {"stamp at the run's start",
         timespec{1'000'000'100, 0},
         {1'000'000'106, 0},
         {106, 0},
         timespec{100, 0}},
        {"no stamp", std::nullopt, {1'000'000'106, 0}, {106, 42}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto translated =
            stamp_on_monotonic_clock(c.stamp, c.time_of_day_now, c.monotonic_now, run_start);
        ASSERT_EQ(translated.has_value(), c.translated.has_value()) << c.name;
        if (translated) {
            EXPECT_EQ(nanoseconds(*translated), nanoseconds(*c.translated)) << c.name;
        }
    }
}

TEST(TransmitTime, StampOnlyWhereItCanBelong)
{
    const timespec before{50, 1'000};
    const timespec next{50, 9'000};
    struct transmit_case {
        const char* name;
        std::optional<timespec> stamp;
        timespec sent;
    };
    const transmit_case cases[] = {
        {"stamp between the two reads", timespec{50, 4'000}, {50, 4'000}},
        {"stamp at the read before the send", timespec{50, 1'000}, {50, 1'000}},
        {"stamp at the next read", timespec{50, 9'000}, {50, 9'000}},
        {"stamp before its own send", timespec{50, 999}, before},
        {"stamp after the next send", timespec{50, 9'001}, before},
        {"no usable stamp", std::nullopt, before},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nanoseconds(transmit_time(c.stamp, before, next)), nanoseconds(c.sent)) << c.name;
}

TEST(RoundTrip, NearReplyStampedBeforeSendtoReturned)
{
    // Read before sendto, the transmit stamp later, the arrival stamp
    // before the call had returned: the round trip runs from the stamp.
    const timespec read_before{10, 100'000};
    const timespec transmitted{10, 103'000};
    const timespec arrived{10, 121'999};
    const timespec sent = transmit_time(transmitted, read_before, {10, 200'000});
    EXPECT_EQ(round_trip_microseconds(sent, arrived), 18u);
    EXPECT_EQ(round_trip_microseconds(read_before, arrived), 21u);
}

} // namespace
