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
    return timespec_of(whole * NANOSECONDS_PER_SECOND +
                       part * NANOSECONDS_PER_SECOND / rate.QuadPart);
}

namespace {

using file_time_call = void(WINAPI*)(LPFILETIME);

// Windows 8 brought GetSystemTimePreciseAsFileTime; an older Windows would
// refuse to load a program that imports it, so it is looked up, and the
// coarser clock stands in where it is not there. Windows gives no stamps,
// so the reading checks none and its precision decides nothing.
file_time_call time_of_day_call()
{
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    // void (*)() converts to any function type without a warning.
    return found != nullptr ? reinterpret_cast<file_time_call>(reinterpret_cast<void (*)()>(found))
                            : GetSystemTimeAsFileTime;
}

} // namespace

timespec time_of_day_now()
{
    // Looked up at the first reading, without the guard a function's static
    // would bring, which pulls in the C++ runtime's threads and unwinding.
    static file_time_call read_time = nullptr;
    if (read_time == nullptr)
        read_time = time_of_day_call();
    FILETIME time;
    read_time(&time);
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return timespec_of((ticks - FILETIME_TO_UNIX_SECONDS * 10'000'000) * 100);
}
