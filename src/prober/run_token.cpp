#include "prober/run_token.h"

#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
std::uint64_t mixed(std::uint64_t value)
{
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

std::uint64_t clock_nanoseconds(clockid_t clock)
{
    timespec time{};
    clock_gettime(clock, &time);
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

} // namespace

bool filled_by_urandom(run_token& token)
{
    const int source = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return false;
    const ssize_t got = read(source, token.data(), token.size());
    close(source);
    return got == static_cast<ssize_t>(token.size());
}

run_token token_from_clocks()
{
    const std::uint64_t value =
        mixed(clock_nanoseconds(CLOCK_REALTIME) ^ mixed(clock_nanoseconds(CLOCK_MONOTONIC)) ^
              static_cast<std::uint64_t>(getpid()) << 40);
    run_token token;
    std::memcpy(token.data(), &value, token.size());
    return token;
}
