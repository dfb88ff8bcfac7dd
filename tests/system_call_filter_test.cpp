// The system-call filter's program run by libpcap's interpreter over
// seccomp_data records, for every architecture it knows: what it allows,
// what it kills, and the checks of the architecture and the arguments.
#include "command/system_call_filter.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/net.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include "support/filter_check.h"

namespace {

// The IPv4 socket and the IPv6 one.
constexpr std::array<int, 2> SOCKETS{5, 8};

// seccomp_data as the kernel fills it on a machine of that byte order: each
// 64-bit argument in two words, the low one first where it is
// little-endian. Each 32-bit word is stored in the byte order libpcap's
// loads read, so that they see the values the kernel's would.
std::array<std::uint8_t, 64> record(std::uint32_t arch, std::int64_t number,
                                    std::array<std::uint64_t, 6> arguments,
                                    byte_order order = byte_order::little)
{
    const std::size_t low = order == byte_order::big ? 1 : 0;
    std::array<std::uint32_t, 16> words{};
    words[0] = static_cast<std::uint32_t>(number);
    words[1] = arch;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        words[4 + 2 * i + low] = static_cast<std::uint32_t>(arguments[i]);
        words[5 + 2 * i - low] = static_cast<std::uint32_t>(arguments[i] >> 32);
    }
    std::array<std::uint8_t, 64> bytes;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint32_t as_loaded = htonl(words[i]);
        std::memcpy(&bytes[4 * i], &as_loaded, 4);
    }
    return bytes;
}

std::uint32_t verdict(const system_call_filter& filter, const std::array<std::uint8_t, 64>& data)
{
    return run_classic_bpf(std::span(filter.program.data(), filter.length), data);
}

std::int64_t number(const architecture& arch, system_call call)
{
    return arch.numbers[static_cast<std::size_t>(call)];
}

std::array<std::uint8_t, 64> record(const architecture& arch, std::int64_t number,
                                    std::array<std::uint64_t, 6> arguments)
{
    return record(arch.audit_arch, number, arguments, arch.order);
}

struct call_case {
    std::string name;
    system_call call;
    std::array<std::uint64_t, 6> arguments;
    bool allowed;
};

std::vector<call_case> call_cases()
{
    using c = system_call;
    const std::uint64_t own = SOCKETS[0];
    const std::uint64_t own6 = SOCKETS[1];
    return {
        {"read standard input", c::read, {0, 0, 128}, true},
        {"read another descriptor", c::read, {own, 0, 128}, false},
        {"read a descriptor whose high word is set", c::read, {1ull << 32, 0, 128}, false},
        {"readv standard input", c::readv, {0, 0, 2}, true},
        {"readv the socket", c::readv, {own, 0, 2}, false},
        {"write standard output", c::write, {1, 0, 10}, true},
        {"write standard error", c::write, {2, 0, 10}, true},
        {"write standard input", c::write, {0, 0, 10}, false},
        {"write the socket", c::write, {own, 0, 64}, false},
        {"writev standard output", c::writev, {1, 0, 2}, true},
        {"writev a file", c::writev, {7, 0, 2}, false},
        {"lseek standard input", c::lseek, {0, static_cast<std::uint64_t>(-637), 1}, true},
        {"lseek another descriptor", c::lseek, {3, 0, 0}, false},
        {"poll", c::poll, {0, 1, 0}, true},
        {"_llseek standard input", c::llseek, {0, 0, 0, 0, 1}, true},
        {"_llseek another descriptor", c::llseek, {3, 0, 0, 0, 0}, false},
        {"recv from the socket", c::recv, {own, 0, 256, 0x40}, true},
        {"recv from the IPv6 socket", c::recv, {own6, 0, 256, 0x40}, true},
        {"recv from standard input", c::recv, {0, 0, 256, 0x40}, false},
        {"recvmmsg_time64 the socket", c::recvmmsg_time64, {own, 0, 64, 0x40}, true},
        {"recvmmsg_time64 another socket", c::recvmmsg_time64, {3, 0, 64, 0x40}, false},
        {"clock_gettime64", c::clock_gettime64, {1, 0}, true},
        {"socketcall recv", c::socketcall, {SYS_RECV, 0}, true},
        {"socketcall setsockopt", c::socketcall, {SYS_SETSOCKOPT, 0}, true},
        {"socketcall sendmmsg", c::socketcall, {SYS_SENDMMSG, 0}, true},
        {"socketcall socket", c::socketcall, {SYS_SOCKET, 0}, false},
        {"socketcall connect", c::socketcall, {SYS_CONNECT, 0}, false},
        {"socketcall sendto", c::socketcall, {SYS_SENDTO, 0}, false},
        {"socketcall accept4", c::socketcall, {SYS_ACCEPT4, 0}, false},
        {"socketcall recv, its high word set", c::socketcall, {(1ull << 32) | SYS_RECV, 0}, false},
        {"recvfrom the socket", c::recvfrom, {own, 0, 256, 0x40}, true},
        {"recvfrom another socket", c::recvfrom, {own + 1, 0, 256}, false},
        {"recvmmsg the socket", c::recvmmsg, {own, 0, 64, 0x40}, true},
        {"sendmmsg the socket", c::sendmmsg, {own, 0, 32}, true},
        {"recvmmsg the IPv6 socket", c::recvmmsg, {own6, 0, 64, 0x40}, true},
        {"sendmmsg the IPv6 socket", c::sendmmsg, {own6, 0, 32}, true},
        {"recvfrom the IPv6 socket", c::recvfrom, {own6, 0, 256, 0x40}, true},
        {"narrow the IPv6 socket's filter",
         c::setsockopt,
         {own6, SOL_SOCKET, SO_ATTACH_FILTER, 0, 16},
         true},
        {"close the IPv6 socket", c::close, {own6}, true},
        {"sendmmsg a descriptor between the two", c::sendmmsg, {own + 2, 0, 32}, false},
        {"the IPv6 socket's types by ICMP6_FILTER", c::setsockopt, {own6, 58, 1, 0, 32}, false},
        {"sendmmsg another socket", c::sendmmsg, {0, 0, 32}, false},
        {"sendmsg the socket", c::sendmsg, {own, 0, 0}, true},
        {"recvmsg another socket", c::recvmsg, {4, 0, 0}, false},
        {"narrow the socket's filter",
         c::setsockopt,
         {own, SOL_SOCKET, SO_ATTACH_FILTER, 0, 16},
         true},
        {"another socket's filter", c::setsockopt, {3, SOL_SOCKET, SO_ATTACH_FILTER, 0, 16}, false},
        {"another option", c::setsockopt, {own, SOL_SOCKET, SO_RCVBUF, 0, 4}, false},
        {"another level", c::setsockopt, {own, 0, SO_ATTACH_FILTER, 0, 16}, false},
        {"take the socket's filter off",
         c::setsockopt,
         {own, SOL_SOCKET, SO_DETACH_FILTER, 0, 4},
         true},
        {"take the IPv6 socket's filter off",
         c::setsockopt,
         {own6, SOL_SOCKET, SO_DETACH_FILTER, 0, 4},
         true},
        {"take another socket's filter off",
         c::setsockopt,
         {3, SOL_SOCKET, SO_DETACH_FILTER, 0, 4},
         false},
        {"take a filter off at another level",
         c::setsockopt,
         {own, 0, SO_DETACH_FILTER, 0, 4},
         false},
        {"lock the socket's filter", c::setsockopt, {own, SOL_SOCKET, SO_LOCK_FILTER, 0, 4}, false},
        {"an option whose high word is set",
         c::setsockopt,
         {own, SOL_SOCKET, (1ull << 32) | SO_DETACH_FILTER, 0, 4},
         false},
        {"the index of an interface", c::ioctl, {own, SIOCGIFINDEX, 0}, true},
        {"the name of an interface", c::ioctl, {own, SIOCGIFNAME, 0}, true},
        {"an interface, asked of the IPv6 socket", c::ioctl, {own6, SIOCGIFINDEX, 0}, true},
        {"an interface, asked of standard input", c::ioctl, {0, SIOCGIFINDEX, 0}, false},
        {"set an interface's flags", c::ioctl, {own, SIOCSIFFLAGS, 0}, false},
        {"push a character into a terminal", c::ioctl, {0, TIOCSTI, 0}, false},
        {"a request whose high word is set",
         c::ioctl,
         {own, (1ull << 32) | SIOCGIFINDEX, 0},
         false},
        {"clock_gettime", c::clock_gettime, {1, 0}, true},
        {"go on waiting after a stop", c::restart_syscall, {}, true},
        {"close the socket", c::close, {own}, true},
        {"close standard output", c::close, {1}, false},
        {"exit", c::exit, {0}, true},
        {"exit_group", c::exit_group, {1}, true},
    };
}

// A case of a call the architecture lacks is skipped there.
TEST(SystemCallFilter, AllowsOnlyTheRunsCallsOnEachArchitecture)
{
    for (const architecture* arch : ARCHITECTURES) {
        const system_call_filter filter = build_system_call_filter(*arch, SOCKETS);
        ASSERT_LE(filter.length, MAX_SYSTEM_CALL_FILTER_LENGTH);
        std::size_t checked = 0;
        for (const auto& c : call_cases()) {
            const std::int64_t nr = number(*arch, c.call);
            if (nr == NO_SUCH_CALL)
                continue;
            ++checked;
            EXPECT_EQ(verdict(filter, record(*arch, nr, c.arguments)),
                      c.allowed ? SECCOMP_ALLOW : SECCOMP_KILL_PROCESS)
                << arch->name << ": " << c.name;
        }
        EXPECT_GE(checked, 40u) << arch->name;
    }
}

// Every architecture has the calls the run makes everywhere; each 32-bit
// one has its 64-bit time calls beside the old ones.
TEST(SystemCallFilter, EachArchitectureHasTheCallsItsCLibraryMakes)
{
    using c = system_call;
    for (const architecture* arch : ARCHITECTURES) {
        for (c call : {c::read, c::write, c::recvmmsg, c::sendmmsg, c::setsockopt, c::ioctl,
                       c::clock_gettime, c::restart_syscall, c::close, c::exit_group})
            EXPECT_NE(number(*arch, call), NO_SUCH_CALL)
                << arch->name << ": " << static_cast<std::size_t>(call);
        const bool is_32_bit = (arch->audit_arch & 0x80000000u) == 0;
        EXPECT_EQ(number(*arch, c::clock_gettime64) != NO_SUCH_CALL, is_32_bit) << arch->name;
        EXPECT_EQ(number(*arch, c::recvmmsg_time64) != NO_SUCH_CALL, is_32_bit) << arch->name;
        EXPECT_TRUE(number(*arch, c::poll) != NO_SUCH_CALL ||
                    number(*arch, c::ppoll) != NO_SUCH_CALL)
            << arch->name << ": neither poll nor ppoll";
    }
    // Call 0 is restart_syscall on these, so it cannot mark a missing call.
    for (const architecture* arch : {&I386, &ARM, &PPC64LE})
        EXPECT_EQ(number(*arch, c::restart_syscall), 0) << arch->name;
    EXPECT_EQ(number(I386, c::socketcall), 102);
    EXPECT_EQ(number(AARCH64, c::socketcall), NO_SUCH_CALL);
    EXPECT_EQ(S390X.order, byte_order::big);
}

// Each 32-bit architecture has a 64-bit time form of every call that takes
// a time, and the command, built with a 64-bit time_t, makes those. An old
// form stays only where a C library falls back to it on a kernel before
// 5.1, which can still be confined: clock_gettime, recvmmsg, and glibc's
// recvmmsg through socketcall on i386. Nothing makes the old ppoll where
// there is poll.
TEST(SystemCallFilter, KeepsAnOldTimeCallOnlyWhereACLibraryFallsBackToIt)
{
    using c = system_call;
    struct time_case {
        std::string name;
        system_call call;
        std::array<std::uint64_t, 6> arguments;
        bool allowed_with_time64_calls, allowed_without;
    };
    const std::uint64_t own = SOCKETS[0];
    const time_case cases[] = {
        {"ppoll", c::ppoll, {0, 1, 0}, false, true},
        {"clock_gettime", c::clock_gettime, {0, 0}, true, true},
        {"recvmmsg the socket", c::recvmmsg, {own, 0, 64, 0x40}, true, true},
        {"recvmmsg another socket", c::recvmmsg, {3, 0, 64, 0x40}, false, false},
        {"socketcall recvmmsg", c::socketcall, {SYS_RECVMMSG, 0}, true, false},
        {"socketcall recvmsg", c::socketcall, {SYS_RECVMSG, 0}, false, false},
    };
    std::size_t with_time64_calls = 0;
    for (const architecture* arch : ARCHITECTURES) {
        const system_call_filter filter = build_system_call_filter(*arch, SOCKETS);
        const bool time64 = number(*arch, c::clock_gettime64) != NO_SUCH_CALL;
        with_time64_calls += time64 ? 1 : 0;
        for (const auto& t : cases) {
            const std::int64_t nr = number(*arch, t.call);
            if (nr == NO_SUCH_CALL)
                continue;
            const bool allowed = time64 ? t.allowed_with_time64_calls : t.allowed_without;
            EXPECT_EQ(verdict(filter, record(*arch, nr, t.arguments)),
                      allowed ? SECCOMP_ALLOW : SECCOMP_KILL_PROCESS)
                << arch->name << ": " << t.name;
        }
    }
    // i386, arm and mipsel.
    EXPECT_EQ(with_time64_calls, 3u);
}

// Every number near the architecture's calls that is not one of them is
// killed, whatever its arguments; the numbers of MIPS start at 4000 (o32)
// and 5000 (n64).
TEST(SystemCallFilter, KillsEveryOtherNumberOnEachArchitecture)
{
    for (const architecture* arch : ARCHITECTURES) {
        const system_call_filter filter = build_system_call_filter(*arch, SOCKETS);
        const std::int64_t base = number(*arch, system_call::read) / 1000 * 1000;
        for (std::int64_t nr = base; nr < base + 1000; ++nr) {
            bool listed = false;
            for (std::int32_t own : arch->numbers)
                listed = listed || own == nr;
            if (listed)
                continue;
            for (const std::array<std::uint64_t, 6>& arguments :
                 {std::array<std::uint64_t, 6>{}, {1, 0, 0}, {5, 1, 0x1A}})
                ASSERT_EQ(verdict(filter, record(*arch, nr, arguments)), SECCOMP_KILL_PROCESS)
                    << arch->name << ": " << nr;
        }
    }
}

// On a big-endian machine the high word of an argument comes first; read
// in the other order, a standard output of 1 would look like 1 << 32.
TEST(SystemCallFilter, ReadsEachArgumentInTheArchitecturesWordOrder)
{
    const system_call_filter filter = build_system_call_filter(S390X, SOCKETS);
    const auto write = number(S390X, system_call::write);
    EXPECT_EQ(verdict(filter, record(S390X, write, {1, 0, 10})), SECCOMP_ALLOW);
    EXPECT_EQ(verdict(filter, record(S390X, write, {1ull << 32, 0, 10})), SECCOMP_KILL_PROCESS);
    EXPECT_EQ(verdict(filter, record(S390X.audit_arch, write, {1, 0, 10}, byte_order::little)),
              SECCOMP_KILL_PROCESS);
}

TEST(SystemCallFilter, ASocketThatIsNoneAllowsNothing)
{
    // Without its IPv6 socket the run keeps only the IPv4 one; neither the
    // -1 that stands for the other nor the number it might have had opens.
    constexpr std::array<int, 2> ipv4_alone{5, -1};
    const system_call_filter filter = build_system_call_filter(X86_64, ipv4_alone);
    const auto recvmmsg = number(X86_64, system_call::recvmmsg);
    EXPECT_EQ(verdict(filter, record(X86_64.audit_arch, recvmmsg, {5, 0, 64})), SECCOMP_ALLOW);
    for (std::uint64_t other :
         {std::uint64_t{6}, std::uint64_t{8}, std::uint64_t{0xFFFFFFFF}, ~std::uint64_t{0}})
        EXPECT_EQ(verdict(filter, record(X86_64.audit_arch, recvmmsg, {other, 0, 64})),
                  SECCOMP_KILL_PROCESS)
            << other;
}

TEST(SystemCallFilter, KillsEverythingElse)
{
    struct other_case {
        const char* name;
        std::int64_t x86_64, aarch64;
    };
    // Calls the run never makes, among them what an attacker would want.
    const other_case others[] = {
        {"openat", 257, 56},    {"execve", 59, 221},
        {"socket", 41, 198},    {"connect", 42, 203},
        {"ptrace", 101, 117},   {"getppid", 110, 173},
        {"mmap", 9, 222},       {"brk", 12, 214},
        {"setuid", 105, 146},   {"prctl", 157, 167},
        {"seccomp", 317, 277},  {"sched_yield", 24, 124},
        {"nanosleep", 35, 101}, {"a number past the table", 999, 999},
    };
    for (const architecture* arch : {&X86_64, &AARCH64}) {
        const system_call_filter filter = build_system_call_filter(*arch, SOCKETS);
        for (const auto& o : others) {
            const std::int64_t nr = arch == &X86_64 ? o.x86_64 : o.aarch64;
            EXPECT_EQ(verdict(filter, record(arch->audit_arch, nr, {0, 0, 0})),
                      SECCOMP_KILL_PROCESS)
                << arch->name << ": " << o.name;
        }
    }
}

TEST(SystemCallFilter, KillsAnotherArchitectureAndX32)
{
    const system_call_filter x86 = build_system_call_filter(X86_64, SOCKETS);
    const system_call_filter arm = build_system_call_filter(AARCH64, SOCKETS);
    const auto write = number(X86_64, system_call::write);
    EXPECT_EQ(verdict(x86, record(X86_64.audit_arch, write, {1})), SECCOMP_ALLOW);
    // The same call as i386, as aarch64 and as an x32 call: all killed.
    EXPECT_EQ(verdict(x86, record(0x40000003u, 4, {1})), SECCOMP_KILL_PROCESS);
    EXPECT_EQ(verdict(x86, record(AARCH64.audit_arch, write, {1})), SECCOMP_KILL_PROCESS);
    EXPECT_EQ(verdict(x86, record(X86_64.audit_arch, write | X86_64.other_abi_bit, {1})),
              SECCOMP_KILL_PROCESS);
    EXPECT_EQ(verdict(arm, record(X86_64.audit_arch, number(AARCH64, system_call::write), {1})),
              SECCOMP_KILL_PROCESS);
    // Each architecture's filter kills the same write made as any other.
    for (const architecture* arch : ARCHITECTURES) {
        const system_call_filter filter = build_system_call_filter(*arch, SOCKETS);
        for (const architecture* other : ARCHITECTURES)
            EXPECT_EQ(verdict(filter, record(other->audit_arch, number(*arch, system_call::write),
                                             {1}, arch->order)),
                      other == arch ? SECCOMP_ALLOW : SECCOMP_KILL_PROCESS)
                << arch->name << " as " << other->name;
    }
    // aarch64 has no poll; its number there is another call's.
    EXPECT_EQ(number(AARCH64, system_call::poll), NO_SUCH_CALL);
}

// The table is written from cross compilers' headers; this machine's own
// C library must agree with the part for it.
TEST(SystemCallFilter, TableOfThisMachineMatchesItsHeaders)
{
    if (!HOST_HAS_TABLE)
        GTEST_SKIP() << "no table for this architecture";
    using c = system_call;
    const std::pair<c, long> known[] = {
        {c::read, SYS_read},
        {c::readv, SYS_readv},
        {c::write, SYS_write},
        {c::writev, SYS_writev},
        {c::lseek, SYS_lseek},
        {c::ppoll, SYS_ppoll},
        {c::recvfrom, SYS_recvfrom},
        {c::recvmmsg, SYS_recvmmsg},
        {c::sendmmsg, SYS_sendmmsg},
        {c::recvmsg, SYS_recvmsg},
        {c::sendmsg, SYS_sendmsg},
        {c::setsockopt, SYS_setsockopt},
        {c::clock_gettime, SYS_clock_gettime},
        {c::restart_syscall, SYS_restart_syscall},
        {c::close, SYS_close},
        {c::exit, SYS_exit},
        {c::exit_group, SYS_exit_group},
        {c::ioctl, SYS_ioctl},
#ifdef SYS_poll
        {c::poll, SYS_poll},
#endif
    };
    for (const auto& [call, expected] : known)
        EXPECT_EQ(number(HOST_ARCHITECTURE, call), expected) << static_cast<std::size_t>(call);
}

} // namespace
