#include "prober/system_clock.h"

#include <time.h>

namespace {

timespec read_clock(clockid_t clock)
{
    timespec time{};
    clock_gettime(clock, &time);
    return time;
}

} // namespace

timespec monotonic_now()
{
    return read_clock(CLOCK_MONOTONIC);
}

timespec time_of_day_now()
{
    return read_clock(CLOCK_REALTIME);
}
