#include "prober/deadline.h"

#include <algorithm>
#include <cstdint>

#include "prober/nanoseconds.h"

namespace {

constexpr std::int64_t NANOSECONDS_PER_MILLISECOND = 1'000'000;

} // namespace

timespec deadline_after(const timespec& start, unsigned seconds)
{
    timespec deadline = start;
    deadline.tv_sec += static_cast<time_t>(seconds);
    return deadline;
}

bool arrived_by(const timespec& arrived, const timespec& deadline)
{
    return nanoseconds_of(arrived) <= nanoseconds_of(deadline);
}

int milliseconds_left(const timespec& now, const timespec& deadline)
{
    const std::int64_t left = nanoseconds_of(deadline) - nanoseconds_of(now);
    if (left <= 0)
        return 0;
    const std::int64_t rounded_up =
        (left + NANOSECONDS_PER_MILLISECOND - 1) / NANOSECONDS_PER_MILLISECOND;
    return static_cast<int>(std::min<std::int64_t>(rounded_up, MAX_WAIT_MILLISECONDS));
}
