#include "prober/run_token.h"

#include <cerrno>

#include <sys/random.h>

namespace {

// GRND_INSECURE, which older C libraries do not name yet (Linux 5.6).
constexpr unsigned NEVER_WAIT = 0x0004;

bool filled_by_getrandom(run_token& token, unsigned flags)
{
    ssize_t got;
    do
        got = getrandom(token.data(), token.size(), flags);
    while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(token.size());
}

} // namespace

// NEVER_WAIT never waits; a kernel before 5.6 refuses it, and then
// GRND_NONBLOCK refuses while the pool is not ready early at boot, where
// /dev/urandom still answers at once.
run_token read_run_token()
{
    run_token token{};
    if (filled_by_getrandom(token, NEVER_WAIT) || filled_by_getrandom(token, GRND_NONBLOCK) ||
        filled_by_urandom(token))
        return token;
    return token_from_clocks();
}
