#include "prober/run_token.h"

#include <cstdint>
#include <cstring>

#include <windows.h>
#include <ntsecapi.h>

// RtlGenRandom (advapi32's SystemFunction036) never waits. Where it fails
// the performance counter and the process id stand in, mixed.
run_token read_run_token()
{
    run_token token{};
    if (RtlGenRandom(token.data(), static_cast<ULONG>(token.size())))
        return token;
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    std::uint64_t value = static_cast<std::uint64_t>(count.QuadPart) ^
                          static_cast<std::uint64_t>(GetCurrentProcessId()) << 40;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    value ^= value >> 31;
    std::memcpy(token.data(), &value, token.size());
    return token;
}
