#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "prober/classic_bpf.h"

// The calls the command makes once it is set up, by name; each
// architecture gives their numbers.
enum class system_call : std::size_t {
    read,
    readv,
    write,
    writev,
    lseek,
    poll,
    ppoll,
    recvfrom,
    recvmmsg,
    sendmmsg,
    recvmsg,
    sendmsg,
    setsockopt,
    clock_gettime,
    restart_syscall,
    close,
    exit,
    exit_group,
    ioctl,
    count,
};

constexpr std::int32_t NO_SUCH_CALL = -1;

// An architecture as seccomp names it, and its numbers for the calls above
// (NO_SUCH_CALL where it has none, as aarch64 has no poll). x32_bit is the
// bit that marks x32's calls on x86_64, 0 elsewhere. Both are little-endian.
struct architecture {
    const char* name;
    std::uint32_t audit_arch;
    std::uint32_t x32_bit;
    std::array<std::int32_t, static_cast<std::size_t>(system_call::count)> numbers;
};

constexpr architecture X86_64{"x86_64", 0xC000003Eu, 0x40000000u,
                              {0, 19, 1, 20, 8, 7, 271, 45, 299, 307, 47, 46, 54, 228, 219, 3, 60,
                               231, 16}};
constexpr architecture AARCH64{"aarch64", 0xC00000B7u, 0,
                               {63, 65, 64, 66, 62, NO_SUCH_CALL, 73, 207, 243, 269, 212, 211, 208,
                                113, 128, 57, 93, 94, 29}};

constexpr std::uint32_t SECCOMP_KILL_PROCESS = 0x80000000u;
constexpr std::uint32_t SECCOMP_ALLOW = 0x7FFF0000u;

// At most one socket of each address family.
constexpr std::size_t MAX_FILTERED_SOCKETS = 2;

// The checks of the architecture, then for each call at most 19
// instructions (three arguments checked, one of them for either socket),
// and the final kill.
constexpr std::size_t MAX_SYSTEM_CALL_FILTER_LENGTH =
    8 + 19 * static_cast<std::size_t>(system_call::count);

struct system_call_filter {
    std::array<filter_instruction, MAX_SYSTEM_CALL_FILTER_LENGTH> program;
    std::size_t length;
};

// What the run may still do once it is set up, on those sockets (the ones
// that are -1 are none, and no more than two are looked at): read
// standard input and give its unread part back at exit, write standard
// output and error, wait, and go on waiting after a stop, read the clocks,
// receive and send on them, narrow their filters to the list, ask one the index or
// the name of an interface, close them, and exit. Any other call, any call of another architecture, and any x32
// call kills the process.
system_call_filter build_system_call_filter(const architecture& arch, std::span<const int> sockets);
