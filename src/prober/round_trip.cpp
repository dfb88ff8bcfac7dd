#include "prober/round_trip.h"

#include "prober/nanoseconds.h"

std::uint32_t round_trip_microseconds(const timespec& sent, const timespec& received)
{
    const std::int64_t elapsed = nanoseconds_of(received) - nanoseconds_of(sent);
    if (elapsed <= 0)
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed) / 1000u);
}

bool arrived_after_request(const timespec& sent, const timespec& received, std::int64_t error)
{
    return nanoseconds_of(sent) - nanoseconds_of(received) <= error;
}

clock_pair pair_of_readings(const timespec& monotonic_before, const timespec& time_of_day,
                            const timespec& monotonic_after)
{
    const std::int64_t before = nanoseconds_of(monotonic_before);
    const std::int64_t spread = nanoseconds_of(monotonic_after) - before;
    return {time_of_day, timespec_of(before + spread / 2), (spread + 1) / 2};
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
