#include "prober/system_clock.h"

#include <cstdint>

#include <windows.h>

#include "prober/nanoseconds.h"

namespace {

// Seconds between 1601, where a FILETIME counts from, and 1970.
constexpr std::int64_t FILETIME_TO_UNIX_SECONDS = 11'644'473'600;

} // namespace

// The performance counter never steps; its rate is fixed at boot.
timespec monotonic_now()
{
    LARGE_INTEGER rate;
    LARGE_INTEGER count;
    QueryPerformanceFrequency(&rate);
    QueryPerformanceCounter(&count);
    const std::int64_t whole = count.QuadPart / rate.QuadPart;
    const std::int64_t part = count.QuadPart % rate.QuadPart;
    return timespec_of(whole * NANOSECONDS_PER_SECOND + part * NANOSECONDS_PER_SECOND / rate.QuadPart);
}

timespec time_of_day_now()
{
    FILETIME time;
    GetSystemTimePreciseAsFileTime(&time);
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                  time.dwLowDateTime);
    return timespec_of((ticks - FILETIME_TO_UNIX_SECONDS * 10'000'000) * 100);
}
