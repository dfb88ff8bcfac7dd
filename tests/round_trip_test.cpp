#include "prober/round_trip.h"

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
        {{9, 0}, {8, 999999000}, 0},  // stamped before the send's clock read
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
        bool after;
    };
    const order_case cases[] = {
        {{5, 0}, {5, 0}, true},
        {{5, 100000}, {5, 942999}, true},
        {{1, 999999000}, {2, 1000}, true},
        {{9, 500}, {9, 0}, true},           // within the microsecond a stamp is cut to
        {{9, 999}, {9, 0}, true},
        {{9, 1000}, {9, 0}, false},         // a whole microsecond before
        {{9, 0}, {8, 999999000}, false},
        {{2, 0}, {1, 500000000}, false},    // queued while the list was read
        {{100, 0}, {0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(arrived_after_request(c.sent, c.received), c.after)
            << c.sent.tv_sec << "." << c.sent.tv_nsec << " then " << c.received.tv_sec << "."
            << c.received.tv_nsec;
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
        {"stamped 250 us before the read", timespec{1'000'000'105, 999'750'000},
         {1'000'000'106, 0}, {106, 0}, timespec{105, 999'750'000}},
        {"stamped as read", timespec{1'000'000'106, 500}, {1'000'000'106, 500}, {106, 500},
         timespec{106, 500}},
        {"stamp in the future", timespec{1'000'000'106, 1}, {1'000'000'106, 0}, {106, 0},
         std::nullopt},
        {"stamp older than the run", timespec{1'000'000'099, 0}, {1'000'000'106, 0}, {106, 0},
         std::nullopt},
        {"time of day stepped forward since arrival", timespec{1'000'000'105, 0},
         {1'000'003'705, 0}, {106, 0}, std::nullopt},
        {"time of day stepped back since arrival", timespec{1'000'000'105, 0},
         {999'996'505, 0}, {106, 0}, std::nullopt},
        {"stamp at the run's start", timespec{1'000'000'100, 0}, {1'000'000'106, 0}, {106, 0},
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
