#include "prober/echo_request.h"

#include <windows.h>
#include <ntsecapi.h>

// Process ids repeat from run to run under Wine (always 32), so the
// identifier is random, from the same source as the token; the process id
// only where that source fails.
std::uint16_t echo_identifier()
{
    std::uint16_t identifier = 0;
    if (RtlGenRandom(&identifier, sizeof identifier))
        return identifier;
    return static_cast<std::uint16_t>(GetCurrentProcessId());
}
