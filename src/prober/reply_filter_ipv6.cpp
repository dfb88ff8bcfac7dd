#include "prober/reply_filter.h"

#include "prober/echo_request.h"
#include "prober/reply.h"

namespace {

// Linux's offset for loads from the network header of a datagram whose
// filter sees only what comes after it, as a raw ICMPv6 socket's does; the
// source address starts 8 bytes into the IPv6 header.
constexpr std::int32_t NETWORK_HEADER_OFFSET = -0x100000;
constexpr std::uint32_t SOURCE_OFFSET = static_cast<std::uint32_t>(NETWORK_HEADER_OFFSET + 8);
constexpr std::uint32_t FIRST_INFORMATIONAL_TYPE = 128;

// Mirrors read_reply_ipv6: errors pass on to the source, echo replies only
// with the run's identifier and token, every other message is dropped.
void add_message_checks(reply_filter& filter, const run_identity& identity)
{
    const filter_instruction checks[IPV6_FILTER_HEADER_LENGTH] = {
        step(LD_W_LEN),
        jump(JMP_JGE_K, ICMP_HEADER_SIZE, 1, 0),
        step(RET_K, FILTER_DROP),                    // ICMPv6 header cut short
        step(LD_B_ABS, 0),                           // A = ICMPv6 type
        jump(JMP_JEQ_K, ICMP6_ECHO_REPLY_TYPE, 4, 0),
        jump(JMP_JGE_K, FIRST_INFORMATIONAL_TYPE, 2, 0),
        jump(JMP_JEQ_K, 0, 1, 0),
        step(JMP_JA, 13),                            // an error: to the source
        step(RET_K, FILTER_DROP),                    // informational, or type 0
        step(LD_H_ABS, ICMP_IDENTIFIER_OFFSET),
        jump(JMP_JEQ_K, identifier_as_loaded(identity.identifier), 1, 0),
        step(RET_K, FILTER_DROP),                    // another process's reply
        step(LD_W_LEN),
        jump(JMP_JGE_K, TOKEN_OFFSET + TOKEN_SIZE, 1, 0),
        step(RET_K, FILTER_DROP),                    // reply cut short of the token
        step(LD_W_ABS, TOKEN_OFFSET),
        jump(JMP_JEQ_K, word_as_loaded(&identity.token[0]), 1, 0),
        step(RET_K, FILTER_DROP),                    // another run's reply
        step(LD_W_ABS, TOKEN_OFFSET + 4),
        jump(JMP_JEQ_K, word_as_loaded(&identity.token[4]), 1, 0),
        step(RET_K, FILTER_DROP),                    // another run's reply
    };
    for (const filter_instruction& check : checks)
        filter.program[filter.length++] = check;
}

// A = the fold of the source's four words.
void add_source_fold(reply_filter& filter)
{
    const filter_instruction fold[IPV6_SOURCE_FOLD_LENGTH] = {
        step(LD_W_ABS, SOURCE_OFFSET),      step(MISC_TAX),
        step(LD_W_ABS, SOURCE_OFFSET + 4),  step(ALU_XOR_X), step(MISC_TAX),
        step(LD_W_ABS, SOURCE_OFFSET + 8),  step(ALU_XOR_X), step(MISC_TAX),
        step(LD_W_ABS, SOURCE_OFFSET + 12), step(ALU_XOR_X),
    };
    for (const filter_instruction& instruction : fold)
        filter.program[filter.length++] = instruction;
}

} // namespace

std::uint32_t folded_address(const in6_addr& address)
{
    std::uint32_t fold = 0;
    for (std::size_t word = 0; word < 4; ++word)
        fold ^= word_as_loaded(&address.s6_addr[4 * word]);
    return fold;
}

bool is_listed_by_fold(const target_list& targets, const in6_addr& source)
{
    for (std::size_t i = 0; i < targets.count; ++i) {
        const target_address& entry = targets.entries[i];
        if (entry.family == AF_INET6 && !is_unspecified(entry) &&
            folded_address(entry.ipv6) == folded_address(source))
            return true;
    }
    return false;
}

reply_filter any_source_filter_ipv6(const run_identity& identity)
{
    reply_filter filter{};
    add_message_checks(filter, identity);
    filter.program[filter.length++] = step(RET_K, FILTER_PASS);
    return filter;
}

reply_filter listed_source_filter_ipv6(const target_list& targets, const run_identity& identity)
{
    reply_filter filter{};
    add_message_checks(filter, identity);
    add_source_fold(filter);
    for (std::size_t i = 0; i < targets.count; ++i) {
        const target_address& entry = targets.entries[i];
        // :: marks an answered entry and is never matched.
        if (entry.family != AF_INET6 || is_unspecified(entry))
            continue;
        filter.program[filter.length++] = jump(JMP_JEQ_K, folded_address(entry.ipv6), 0, 1);
        filter.program[filter.length++] = step(RET_K, FILTER_PASS);
    }
    filter.program[filter.length++] = step(RET_K, FILTER_DROP);
    return filter;
}
