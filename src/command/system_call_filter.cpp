#include "command/system_call_filter.h"

#include <array>
#include <initializer_list>
#include <limits>
#include <utility>

#include <linux/net.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Offsets in seccomp_data: the call's number, the architecture, and each
// 64-bit argument, in the machine's own byte order, so its low word
// first on a little-endian machine and last on a big-endian one. A 32-bit
// machine's argument is zero-extended, so its high word is 0 as well.
constexpr std::uint32_t NUMBER_OFFSET = 0;
constexpr std::uint32_t ARCH_OFFSET = 4;

constexpr std::uint32_t low_word_of(byte_order order, unsigned argument)
{
    return 16 + 8 * argument + (order == byte_order::big ? 4 : 0);
}

constexpr std::uint32_t high_word_of(byte_order order, unsigned argument)
{
    return 16 + 8 * argument + (order == byte_order::big ? 0 : 4);
}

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

// A call the run may make, with the checks of its arguments.
struct call_rule {
    std::uint32_t number;
    std::array<argument_check, 3> checks;
    std::size_t check_count;
};

struct call_rules {
    std::array<call_rule, static_cast<std::size_t>(system_call::count)> rules;
    std::size_t count;
};

void allow(call_rules& rules, const architecture& arch, system_call call,
           std::initializer_list<argument_check> checks = {})
{
    const std::int32_t number = arch.numbers[static_cast<std::size_t>(call)];
    if (number == NO_SUCH_CALL)
        return;
    call_rule& rule = rules.rules[rules.count++];
    rule.number = static_cast<std::uint32_t>(number);
    for (const argument_check& check : checks)
        rule.checks[rule.check_count++] = check;
}

// In ascending order of number; calls of one number keep their order.
void sort_by_number(std::span<call_rule> rules)
{
    for (std::size_t i = 1; i < rules.size(); ++i)
        for (std::size_t j = i; j > 0 && rules[j - 1].number > rules[j].number; --j)
            std::swap(rules[j - 1], rules[j]);
}

// One call: a jump past it when the number is another, then each argument
// check, which ends in the block's own kill when it fails, then allow.
void add_rule(system_call_filter& filter, const architecture& arch, const call_rule& rule)
{
    const std::span<const argument_check> checks(rule.checks.data(), rule.check_count);
    std::size_t body = 1; // the allow
    for (const argument_check& check : checks)
        body += check_length(check);
    if (!checks.empty())
        ++body; // the kill
    add(filter, jump(JMP_JEQ_K, rule.number, 0, body));
    const std::size_t kill = filter.length + body - 1;
    for (const argument_check& check : checks) {
        add(filter, step(LD_W_ABS, high_word_of(arch.order, check.argument)));
        add(filter, jump(JMP_JEQ_K, 0, 0, kill - filter.length - 1));
        add(filter, step(LD_W_ABS, low_word_of(arch.order, check.argument)));
        const std::size_t next = filter.length + check.values.size() + 1;
        for (std::uint32_t value : check.values)
            add(filter, jump(JMP_JEQ_K, value, next - filter.length - 1, 0));
        add(filter, step(JMP_JA, static_cast<std::uint32_t>(kill - filter.length - 1)));
    }
    add(filter, step(RET_K, SECCOMP_ALLOW));
    if (!checks.empty())
        add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
}

constexpr std::size_t RULES_PER_LEAF = 6;

// The calls, sorted, halved by a comparison of the number until a few are
// left, each few tested in turn and followed by a kill. The kernel runs
// the filter for every call number of the architecture as it installs it,
// to find the calls it may allow without running it: with the calls in one
// long run of tests, each number went past every call, and the install
// took 1.5 times as long. The jump to the upper half is a jump of its own,
// whose reach has no limit.
//
// The halves are laid out from a stack of what is still to do, lower half
// first, not by recursion: below each halving wait at most the jump to the
// upper half, to be aimed once the lower half is laid out, and the upper
// half itself, so two places for each bit of a size always suffice.
struct layout_step {
    std::span<const call_rule> rules; // the calls to lay out, unless
    bool aims_jump;                   // it aims the jump at jump_index
    std::size_t jump_index;           // to where the filter has got to
};

void add_rules(system_call_filter& filter, const architecture& arch,
               std::span<const call_rule> rules)
{
    std::array<layout_step, 2 * std::numeric_limits<std::size_t>::digits + 1> to_do;
    std::size_t left = 0;
    to_do[left++] = {rules, false, 0};
    while (left > 0) {
        const layout_step next = to_do[--left];
        if (next.aims_jump) {
            filter.program[next.jump_index].operand =
                static_cast<std::uint32_t>(filter.length - next.jump_index - 1);
        } else if (next.rules.size() <= RULES_PER_LEAF) {
            for (const call_rule& rule : next.rules)
                add_rule(filter, arch, rule);
            add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
        } else {
            const std::size_t half = next.rules.size() / 2;
            add(filter, jump(JMP_JGE_K, next.rules[half].number, 0, 1));
            const std::size_t to_upper = filter.length;
            add(filter, step(JMP_JA, 0));
            to_do[left++] = {next.rules.subspan(half), false, 0};
            to_do[left++] = {{}, true, to_upper};
            to_do[left++] = {next.rules.first(half), false, 0};
        }
    }
}

} // namespace

system_call_filter build_system_call_filter(const architecture& arch, std::span<const int> sockets)
{
    system_call_filter filter{};
    add(filter, step(LD_W_ABS, ARCH_OFFSET));
    add(filter, jump(JMP_JEQ_K, arch.audit_arch, 1, 0));
    add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
    add(filter, step(LD_W_ABS, NUMBER_OFFSET));
    if (arch.other_abi_bit != 0) {
        add(filter, jump(JMP_JSET_K, arch.other_abi_bit, 0, 1));
        add(filter, step(RET_K, SECCOMP_KILL_PROCESS));
    }
    const socket_values sockets_open = open_sockets(sockets);
    const std::span<const std::uint32_t> own = sockets_open.span();
    constexpr std::uint32_t standard_input[] = {0};
    constexpr std::uint32_t standard_output[] = {1, 2};
    constexpr std::uint32_t socket_level[] = {SOL_SOCKET};
    // A filter the kernel has no memory to replace is taken off instead.
    constexpr std::uint32_t socket_filter_options[] = {SO_ATTACH_FILTER, SO_DETACH_FILTER};
    constexpr std::uint32_t interface_requests[] = {SIOCGIFINDEX, SIOCGIFNAME};
    constexpr std::uint32_t socket_calls[] = {SYS_RECV, SYS_SETSOCKOPT, SYS_SENDMMSG};
    constexpr std::uint32_t socket_calls_and_old_recvmmsg[] = {SYS_RECV, SYS_SETSOCKOPT,
                                                               SYS_SENDMMSG, SYS_RECVMMSG};
    using call = system_call;
    call_rules rules{};
    // A 32-bit architecture has a 64-bit time form of each call that takes
    // a time (Linux 5.1), and the command, built with a 64-bit time_t,
    // makes those. Of the old forms only those are kept that a C library
    // falls back to on an older kernel, one that can still be confined
    // (4.14 on).
    const bool has_time64_calls = arch.numbers[static_cast<std::size_t>(call::clock_gettime64)] !=
                                  NO_SUCH_CALL;
    const std::span<const std::uint32_t> through_socketcall =
        has_time64_calls ? std::span<const std::uint32_t>(socket_calls_and_old_recvmmsg)
                         : std::span<const std::uint32_t>(socket_calls);
    allow(rules, arch, call::read, {{0, standard_input}});
    allow(rules, arch, call::readv, {{0, standard_input}});
    allow(rules, arch, call::write, {{0, standard_output}});
    allow(rules, arch, call::writev, {{0, standard_output}});
    // The C library gives back what it read ahead of the list at exit.
    allow(rules, arch, call::lseek, {{0, standard_input}});
    allow(rules, arch, call::llseek, {{0, standard_input}});
    allow(rules, arch, call::poll);
    // poll is ppoll where there is no poll (aarch64). Every 32-bit
    // architecture has poll, and nothing makes its old ppoll.
    if (!has_time64_calls)
        allow(rules, arch, call::ppoll);
    // What was queued before the list was known is read with recv, which
    // is a call of its own on some architectures.
    allow(rules, arch, call::recv, {{0, own}});
    allow(rules, arch, call::recvfrom, {{0, own}});
    // A 32-bit system takes its 64-bit time calls first, and on a kernel
    // before 5.1, which has none, falls back to the old ones: musl to
    // recvmmsg, glibc on i386 to recvmmsg through socketcall (below).
    allow(rules, arch, call::recvmmsg_time64, {{0, own}});
    allow(rules, arch, call::recvmmsg, {{0, own}});
    allow(rules, arch, call::sendmmsg, {{0, own}});
    // musl sends a batch as one sendmsg a datagram on 64-bit systems.
    allow(rules, arch, call::recvmsg, {{0, own}});
    allow(rules, arch, call::sendmsg, {{0, own}});
    allow(rules, arch, call::setsockopt, {{0, own}, {1, socket_level}, {2, socket_filter_options}});
    // Where the C library reaches the socket calls through socketcall (glibc
    // on i386 and s390x), their arguments lie in memory the filter cannot
    // read: only which call it is can be checked, and the sockets are not.
    // On a 32-bit one, glibc's old recvmmsg goes there too.
    allow(rules, arch, call::socketcall, {{0, through_socketcall}});
    // The zone of a link-local address names an interface.
    allow(rules, arch, call::ioctl, {{0, own}, {1, interface_requests}});
    // The vDSO falls back to the real call on some clock sources. On a
    // kernel before 5.1, or one whose vDSO has no 64-bit entry, a 32-bit
    // system reads the clocks by the old clock_gettime.
    allow(rules, arch, call::clock_gettime64);
    allow(rules, arch, call::clock_gettime);
    // A wait cut short by a stop, a freeze or a signal goes on through
    // restart_syscall, whose number is the only one that changes then.
    allow(rules, arch, call::restart_syscall);
    allow(rules, arch, call::close, {{0, own}});
    allow(rules, arch, call::exit);
    allow(rules, arch, call::exit_group);
    sort_by_number(std::span(rules.rules.data(), rules.count));
    add_rules(filter, arch, std::span(rules.rules.data(), rules.count));
    return filter;
}
