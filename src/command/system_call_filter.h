#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "command/system_call_table.h"
#include "prober/classic_bpf.h"

constexpr std::uint32_t SECCOMP_KILL_PROCESS = 0x80000000u;
constexpr std::uint32_t SECCOMP_ALLOW = 0x7FFF0000u;

// At most one socket of each address family.
constexpr std::size_t MAX_FILTERED_SOCKETS = 2;

// The checks of the architecture, then for each call at most 19
// instructions (three arguments checked, one of them for either socket),
// and at most three of the search among the calls: its two for a halving,
// and a leaf's kill.
constexpr std::size_t MAX_SYSTEM_CALL_FILTER_LENGTH =
    8 + (19 + 3) * static_cast<std::size_t>(system_call::count);

struct system_call_filter {
    std::array<filter_instruction, MAX_SYSTEM_CALL_FILTER_LENGTH> program;
    std::size_t length;
};

// What the run may still do once it is set up, on those sockets (the ones
// that are -1 are none, and no more than two are looked at): read
// standard input and give its unread part back at exit, write standard
// output and error, wait, and go on waiting after a stop, read the clocks,
// receive and send on them, narrow their filters to the list or take the
// filters off, ask one the index or the name of an interface, close them,
// and exit; and, where the C library reaches the socket calls through
// socketcall, make those of them the run makes, on any descriptor. Any
// other call, any call of another architecture, and any call of another
// ABI on it (x32) kills the process.
system_call_filter build_system_call_filter(const architecture& arch, std::span<const int> sockets);
