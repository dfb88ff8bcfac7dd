#include "command/system_call_filter.h"

#include <array>
#include <initializer_list>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Offsets in seccomp_data: the call's number, the architecture, and each
// 64-bit argument, its low word first on a little-endian machine.
constexpr std::uint32_t NUMBER_OFFSET = 0;
constexpr std::uint32_t ARCH_OFFSET = 4;
constexpr std::uint32_t low_word_of(unsigned argument) { return 16 + 8 * argument; }
constexpr std::uint32_t high_word_of(unsigned argument) { return 16 + 8 * argument + 4; }

// Argument `argument` must be one of the values, which are all small and
// not negative, so its high word is 0.
struct argument_check {
    unsigned argument;
    std::span<const std::uint32_t> values;
};

// The values a check of a socket argument may take.
struct socket_values {
    std::array<std::uint32_t, MAX_FILTERED_SOCKETS> descriptors;
    std::size_t count;

    std::span<const std::uint32_t> span() const { return {descriptors.data(), count}; }
};

socket_values open_sockets(std::span<const int> sockets)
{
    socket_values open{};
    for (int socket : sockets)
        if (socket >= 0 && open.count < MAX_FILTERED_SOCKETS)
            open.descriptors[open.count++] = static_cast<std::uint32_t>(socket);
    return open;
}

void add(system_call_filter& filter, filter_instruction instruction)
{
    filter.program[filter.length++] = instruction;
}

std::size_t check_length(const argument_check& check)
{
    return 3 + check.values.size() + 1;
}

// One call: a jump past it when the number is another, then each argument
// check, which ends in the block's own kill when it fails, then allow.
void add_call(system_call_filter& filter, std::int32_t number,
              std::initializer_list<argument_check> checks = {})
{
    if (number == NO_SUCH_CALL)
        return;
    std::size_t body = 1; // the allow
    for (const argument_check& check : checks)
        body += check_length(check);
    if (checks.size() > 0)
        ++body; // the kill
    add(filter, jump(JMP_JEQ_K, static_cast<std::uint32_t>(number), 0, body));
    const std::size_t kill = filter.length + body - 1;
    for (const argument_check& check : checks) {
        add(filter, step(LD_W_ABS, high_word_of(check.argument)));
        add(filter, jump(JMP_JEQ_K, 0, 0, kill - filter.length - 1));
        add(filter, step(LD_W_ABS, low_word_of(check.argument)));
        const std::size_t next = filter.length + check.values.size() + 1;
        for (std::uint32_t value : check.values)
            add(filter, jump(JMP_JEQ_K, value, next - filter.length - 1, 0));
        add(filter, step(JMP_JA, static_cast<std::uint32_t>(kill - filter.length - 1)));
    }
    add(filter, step(RET_K, SECCOMP_ALLOW));
    if (checks.size() > 0)
        add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
}

std::int32_t number_of(const architecture& arch, system_call call)
{
    return arch.numbers[static_cast<std::size_t>(call)];
}

} // namespace

system_call_filter build_system_call_filter(const architecture& arch, std::span<const int> sockets)
{
    system_call_filter filter{};
    add(filter, step(LD_W_ABS, ARCH_OFFSET));
    add(filter, jump(JMP_JEQ_K, arch.audit_arch, 1, 0));
    add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
    add(filter, step(LD_W_ABS, NUMBER_OFFSET));
    if (arch.x32_bit != 0) {
        add(filter, jump(JMP_JSET_K, arch.x32_bit, 0, 1));
        add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
    }
    const socket_values sockets_open = open_sockets(sockets);
    const std::span<const std::uint32_t> own = sockets_open.span();
    constexpr std::uint32_t standard_input[] = {0};
    constexpr std::uint32_t standard_output[] = {1, 2};
    constexpr std::uint32_t socket_level[] = {SOL_SOCKET};
    constexpr std::uint32_t attach_filter[] = {SO_ATTACH_FILTER};
    constexpr std::uint32_t interface_requests[] = {SIOCGIFINDEX, SIOCGIFNAME};
    using call = system_call;
    add_call(filter, number_of(arch, call::read), {{0, standard_input}});
    add_call(filter, number_of(arch, call::readv), {{0, standard_input}});
    add_call(filter, number_of(arch, call::write), {{0, standard_output}});
    add_call(filter, number_of(arch, call::writev), {{0, standard_output}});
    // The C library gives back what it read ahead of the list at exit.
    add_call(filter, number_of(arch, call::lseek), {{0, standard_input}});
    add_call(filter, number_of(arch, call::poll));
    add_call(filter, number_of(arch, call::ppoll));
    add_call(filter, number_of(arch, call::recvfrom), {{0, own}});
    add_call(filter, number_of(arch, call::recvmmsg), {{0, own}});
    add_call(filter, number_of(arch, call::sendmmsg), {{0, own}});
    // musl sends a batch as one sendmsg a datagram on 64-bit systems.
    add_call(filter, number_of(arch, call::recvmsg), {{0, own}});
    add_call(filter, number_of(arch, call::sendmsg), {{0, own}});
    add_call(filter, number_of(arch, call::setsockopt),
             {{0, own}, {1, socket_level}, {2, attach_filter}});
    // The zone of a link-local address names an interface.
    add_call(filter, number_of(arch, call::ioctl), {{0, own}, {1, interface_requests}});
    // The vDSO falls back to the real call on some clock sources.
    add_call(filter, number_of(arch, call::clock_gettime));
    // A wait cut short by a stop, a freeze or a signal goes on through
    // restart_syscall, whose number is the only one that changes then.
    add_call(filter, number_of(arch, call::restart_syscall));
    add_call(filter, number_of(arch, call::close), {{0, own}});
    add_call(filter, number_of(arch, call::exit));
    add_call(filter, number_of(arch, call::exit_group));
    add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
    return filter;
}
