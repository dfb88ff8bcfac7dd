#pragma once

#include <cstdint>

#include <time.h>

// Clock readings as signed nanoseconds, wide enough for any difference of
// two of them.
constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

inline std::int64_t nanoseconds_of(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * NANOSECONDS_PER_SECOND + time.tv_nsec;
}

inline timespec timespec_of(std::int64_t nanoseconds)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND);
    time.tv_nsec = static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND);
    return time;
}
