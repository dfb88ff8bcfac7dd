#include "prober/round_trip.h"

#include "prober/nanoseconds.h"

std::uint32_t round_trip_microseconds(const timespec& sent, const timespec& received)
{
    const std::int64_t elapsed = nanoseconds_of(received) - nanoseconds_of(sent);
    if (elapsed <= 0)
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed) / 1000u);
}

bool arrived_after_request(const timespec& sent, const timespec& received)
{
    // To the microsecond: SO_TIMESTAMP cuts a stamp down to it, and a
    // loopback reply can come within a microsecond of the send.
    return nanoseconds_of(received) + 1000 > nanoseconds_of(sent);
}

std::optional<timespec> stamp_on_monotonic_clock(const std::optional<timespec>& stamp,
                                                 const timespec& time_of_day_now,
                                                 const timespec& monotonic_now,
                                                 const timespec& run_start)
{
    if (!stamp)
        return std::nullopt;
    const std::int64_t age = nanoseconds_of(time_of_day_now) - nanoseconds_of(*stamp);
    const std::int64_t taken = nanoseconds_of(monotonic_now) - age;
    if (age < 0 || taken < nanoseconds_of(run_start))
        return std::nullopt;
    return timespec_of(taken);
}

timespec transmit_time(const std::optional<timespec>& stamp, const timespec& read_before_send,
                       const timespec& read_before_next_send)
{
    if (!stamp || nanoseconds_of(*stamp) < nanoseconds_of(read_before_send) ||
        nanoseconds_of(*stamp) > nanoseconds_of(read_before_next_send))
        return read_before_send;
    return *stamp;
}

bool stamped_on_arrival(const timespec& stamp, const timespec& read_before_receive)
{
    return nanoseconds_of(stamp) <= nanoseconds_of(read_before_receive);
}
