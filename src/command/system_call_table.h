// Written by scripts/system-call-table from each architecture's kernel
// headers; run it again rather than editing this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The calls the command may make once it is set up, on any architecture.
enum class system_call : std::size_t {
    read,
    readv,
    write,
    writev,
    lseek,
    llseek,
    poll,
    ppoll,
    recv,
    recvfrom,
    recvmmsg,
    recvmmsg_time64,
    recvmsg,
    sendmmsg,
    sendmsg,
    setsockopt,
    socketcall,
    ioctl,
    clock_gettime,
    clock_gettime64,
    restart_syscall,
    close,
    exit,
    exit_group,
    count,
};

// A call that an architecture lacks. Not 0: restart_syscall is call 0
// on some.
constexpr std::int32_t NO_SUCH_CALL = -1;

enum class byte_order { little, big };

// An architecture as seccomp names it, the order of the two words of
// each 64-bit argument, and its numbers for the calls above. other_abi_bit
// marks the calls of another ABI that share the architecture's name (x32
// on x86_64); it is 0 where there is none.
struct architecture {
    const char* name;
    std::uint32_t audit_arch;
    std::uint32_t other_abi_bit;
    byte_order order;
    std::array<std::int32_t, static_cast<std::size_t>(system_call::count)> numbers;
};

inline constexpr architecture X86_64{
    "x86_64", 0xC000003Eu, 0x40000000u, byte_order::little,
    {{
        0, // read
        19, // readv
        1, // write
        20, // writev
        8, // lseek
        NO_SUCH_CALL, // llseek
        7, // poll
        271, // ppoll
        NO_SUCH_CALL, // recv
        45, // recvfrom
        299, // recvmmsg
        NO_SUCH_CALL, // recvmmsg_time64
        47, // recvmsg
        307, // sendmmsg
        46, // sendmsg
        54, // setsockopt
        NO_SUCH_CALL, // socketcall
        16, // ioctl
        228, // clock_gettime
        NO_SUCH_CALL, // clock_gettime64
        219, // restart_syscall
        3, // close
        60, // exit
        231, // exit_group
    }}};

inline constexpr architecture I386{
    "i386", 0x40000003u, 0x0u, byte_order::little,
    {{
        3, // read
        145, // readv
        4, // write
        146, // writev
        19, // lseek
        140, // llseek
        168, // poll
        309, // ppoll
        NO_SUCH_CALL, // recv
        371, // recvfrom
        337, // recvmmsg
        417, // recvmmsg_time64
        372, // recvmsg
        345, // sendmmsg
        370, // sendmsg
        366, // setsockopt
        102, // socketcall
        54, // ioctl
        265, // clock_gettime
        403, // clock_gettime64
        0, // restart_syscall
        6, // close
        1, // exit
        252, // exit_group
    }}};

inline constexpr architecture AARCH64{
    "aarch64", 0xC00000B7u, 0x0u, byte_order::little,
    {{
        63, // read
        65, // readv
        64, // write
        66, // writev
        62, // lseek
        NO_SUCH_CALL, // llseek
        NO_SUCH_CALL, // poll
        73, // ppoll
        NO_SUCH_CALL, // recv
        207, // recvfrom
        243, // recvmmsg
        NO_SUCH_CALL, // recvmmsg_time64
        212, // recvmsg
        269, // sendmmsg
        211, // sendmsg
        208, // setsockopt
        NO_SUCH_CALL, // socketcall
        29, // ioctl
        113, // clock_gettime
        NO_SUCH_CALL, // clock_gettime64
        128, // restart_syscall
        57, // close
        93, // exit
        94, // exit_group
    }}};

inline constexpr architecture ARM{
    "arm", 0x40000028u, 0x0u, byte_order::little,
    {{
        3, // read
        145, // readv
        4, // write
        146, // writev
        19, // lseek
        140, // llseek
        168, // poll
        336, // ppoll
        291, // recv
        292, // recvfrom
        365, // recvmmsg
        417, // recvmmsg_time64
        297, // recvmsg
        374, // sendmmsg
        296, // sendmsg
        294, // setsockopt
        NO_SUCH_CALL, // socketcall
        54, // ioctl
        263, // clock_gettime
        403, // clock_gettime64
        0, // restart_syscall
        6, // close
        1, // exit
        248, // exit_group
    }}};

inline constexpr architecture MIPS64EL{
    "mips64el", 0xC0000008u, 0x0u, byte_order::little,
    {{
        5000, // read
        5018, // readv
        5001, // write
        5019, // writev
        5008, // lseek
        NO_SUCH_CALL, // llseek
        5007, // poll
        5261, // ppoll
        NO_SUCH_CALL, // recv
        5044, // recvfrom
        5294, // recvmmsg
        NO_SUCH_CALL, // recvmmsg_time64
        5046, // recvmsg
        5302, // sendmmsg
        5045, // sendmsg
        5053, // setsockopt
        NO_SUCH_CALL, // socketcall
        5015, // ioctl
        5222, // clock_gettime
        NO_SUCH_CALL, // clock_gettime64
        5213, // restart_syscall
        5003, // close
        5058, // exit
        5205, // exit_group
    }}};

inline constexpr architecture MIPSEL{
    "mipsel", 0x40000008u, 0x0u, byte_order::little,
    {{
        4003, // read
        4145, // readv
        4004, // write
        4146, // writev
        4019, // lseek
        4140, // llseek
        4188, // poll
        4302, // ppoll
        4175, // recv
        4176, // recvfrom
        4335, // recvmmsg
        4417, // recvmmsg_time64
        4177, // recvmsg
        4343, // sendmmsg
        4179, // sendmsg
        4181, // setsockopt
        4102, // socketcall
        4054, // ioctl
        4263, // clock_gettime
        4403, // clock_gettime64
        4253, // restart_syscall
        4006, // close
        4001, // exit
        4246, // exit_group
    }}};

inline constexpr architecture PPC64LE{
    "ppc64le", 0xC0000015u, 0x0u, byte_order::little,
    {{
        3, // read
        145, // readv
        4, // write
        146, // writev
        19, // lseek
        140, // llseek
        167, // poll
        281, // ppoll
        336, // recv
        337, // recvfrom
        343, // recvmmsg
        NO_SUCH_CALL, // recvmmsg_time64
        342, // recvmsg
        349, // sendmmsg
        341, // sendmsg
        339, // setsockopt
        102, // socketcall
        54, // ioctl
        246, // clock_gettime
        NO_SUCH_CALL, // clock_gettime64
        0, // restart_syscall
        6, // close
        1, // exit
        234, // exit_group
    }}};

inline constexpr architecture S390X{
    "s390x", 0x80000016u, 0x0u, byte_order::big,
    {{
        3, // read
        145, // readv
        4, // write
        146, // writev
        19, // lseek
        NO_SUCH_CALL, // llseek
        168, // poll
        302, // ppoll
        NO_SUCH_CALL, // recv
        371, // recvfrom
        357, // recvmmsg
        NO_SUCH_CALL, // recvmmsg_time64
        372, // recvmsg
        358, // sendmmsg
        370, // sendmsg
        366, // setsockopt
        102, // socketcall
        54, // ioctl
        260, // clock_gettime
        NO_SUCH_CALL, // clock_gettime64
        7, // restart_syscall
        6, // close
        1, // exit
        248, // exit_group
    }}};

inline constexpr std::array<const architecture*, 8> ARCHITECTURES{
    &X86_64,
    &I386,
    &AARCH64,
    &ARM,
    &MIPS64EL,
    &MIPSEL,
    &PPC64LE,
    &S390X,
};

// The architecture being built for, if it has a table above; where it has
// none, the run is not confined.
#if defined(__x86_64__) && defined(__LP64__)
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = X86_64;
#elif defined(__i386__)
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = I386;
#elif defined(__aarch64__) && defined(__LP64__)
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = AARCH64;
#elif defined(__arm__) && defined(__ARM_EABI__) && !defined(__ARMEB__)
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = ARM;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABI64
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = MIPS64EL;
#elif defined(__mips__) && defined(__MIPSEL__) && _MIPS_SIM == _ABIO32
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = MIPSEL;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = PPC64LE;
#elif defined(__s390x__)
constexpr bool HOST_HAS_TABLE = true;
inline constexpr const architecture& HOST_ARCHITECTURE = S390X;
#else
constexpr bool HOST_HAS_TABLE = false;
inline constexpr const architecture& HOST_ARCHITECTURE = X86_64;
#endif
