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
constexpr std::uint32_t QUOTE_OFFSET = ICMP_HEADER_SIZE;
constexpr std::uint32_t QUOTED_NEXT_HEADER_OFFSET = QUOTE_OFFSET + 6;
constexpr std::uint32_t QUOTED_DESTINATION_OFFSET = QUOTE_OFFSET + 24;
constexpr std::uint32_t QUOTED_ICMP_OFFSET = QUOTE_OFFSET + 40;
constexpr std::uint32_t QUOTE_LENGTH_OFFSET = 4;
constexpr std::uint32_t QUOTED_REQUEST_START = ICMP6_ECHO_REQUEST_TYPE << 8;
// Destination unreachable and time exceeded have RFC 4884's length field.
constexpr std::uint8_t TYPES_WITH_QUOTE_LENGTH[] = {1, 3};

// Mirrors own_echo_reply; falls through to what follows when it passes.
void add_reply_checks(reply_filter& filter, const run_identity& identity)
{
    add_drop_unless_equal(filter, LD_H_ABS, ICMP_IDENTIFIER_OFFSET,
                          identifier_as_loaded(identity.identifier)); // another process's reply
    add(filter, step(LD_W_LEN));
    add(filter, jump(JMP_JGE_K, TOKEN_OFFSET + TOKEN_SIZE, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // cut short of the token
    add_token_checks(filter, LD_W_ABS, TOKEN_OFFSET, identity);
}

// QUOTE_END_SLOT = where the quote ends, as error_quote cuts it; then
// X = that end.
void add_ipv6_quote_end(reply_filter& filter)
{
    add(filter, step(LD_W_LEN));
    add(filter, step(ST, QUOTE_END_SLOT));
    add(filter, step(LD_B_ABS, 0));
    const std::size_t first_type = add(filter, jump(JMP_JEQ_K, TYPES_WITH_QUOTE_LENGTH[0], 0, 0));
    const std::size_t last_type = add(filter, jump(JMP_JEQ_K, TYPES_WITH_QUOTE_LENGTH[1], 0, 0));
    land_here(filter, first_type, branch::if_true);
    land_here(filter, last_type, branch::if_true);
    add(filter, step(LD_B_ABS, QUOTE_LENGTH_OFFSET));
    const std::size_t zero_length = add(filter, jump(JMP_JEQ_K, 0, 0, 0));
    add(filter, step(ALU_LSH_K, 3)); // 64-bit words
    add(filter, step(ALU_ADD_K, QUOTE_OFFSET));
    add_quote_cut(filter);
    land_here(filter, last_type, branch::if_false);
    land_here(filter, zero_length, branch::if_true);
    add(filter, step(LDX_MEM, QUOTE_END_SLOT));
}

// Mirrors ipv6_error and answers_from: the quoted header, of ICMPv6 to
// the error's own source, all 128 bits of it, and the quoted request with
// this run's identifier and, where the quote holds it, its token. Returns
// the branches that pass, for the caller to land.
std::array<std::size_t, 2> add_ipv6_error_checks(reply_filter& filter, const run_identity& identity)
{
    add_ipv6_quote_end(filter);
    add(filter, step(LD_IMM, QUOTED_ICMP_OFFSET + ICMP_HEADER_SIZE));
    add(filter, jump(JMP_JGT_X, 0, 0, 1));
    add(filter, step(RET_K, FILTER_DROP)); // quote cut short of the request
    add_drop_unless_equal(filter, LD_B_ABS, QUOTED_NEXT_HEADER_OFFSET,
                          IPPROTO_ICMPV6); // quotes other traffic
    for (std::uint32_t word = 0; word < 4; ++word) {
        add(filter, step(LD_W_ABS, SOURCE_OFFSET + 4 * word));
        add(filter, step(MISC_TAX));
        add(filter, step(LD_W_ABS, QUOTED_DESTINATION_OFFSET + 4 * word));
        add(filter, jump(JMP_JEQ_X, 0, 1, 0));
        add(filter, step(RET_K, FILTER_DROP)); // about a request to another host
    }
    add_drop_unless_equal(filter, LD_H_ABS, QUOTED_ICMP_OFFSET,
                          QUOTED_REQUEST_START); // quotes no echo request
    add_drop_unless_equal(filter, LD_H_ABS, QUOTED_ICMP_OFFSET + ICMP_IDENTIFIER_OFFSET,
                          identifier_as_loaded(identity.identifier)); // another process's request
    add(filter, step(LDX_MEM, QUOTE_END_SLOT));
    add(filter, step(LD_IMM, QUOTED_ICMP_OFFSET + TOKEN_OFFSET + TOKEN_SIZE));
    const std::size_t without_token = add(filter, jump(JMP_JGT_X, 0, 0, 0));
    add_token_checks(filter, LD_W_ABS, QUOTED_ICMP_OFFSET + TOKEN_OFFSET, identity);
    return {without_token, add(filter, step(JMP_JA, 0))};
}

// Mirrors read_reply_ipv6: an echo reply or an error passes on to the
// source, every other message is dropped.
void add_message_checks(reply_filter& filter, const run_identity& identity)
{
    add(filter, step(LD_W_LEN));
    add(filter, jump(JMP_JGE_K, ICMP_HEADER_SIZE, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // ICMPv6 header cut short
    add(filter, step(LD_B_ABS, 0));        // A = ICMPv6 type
    const std::size_t to_reply = add(filter, jump(JMP_JEQ_K, ICMP6_ECHO_REPLY_TYPE, 0, 0));
    add(filter, jump(JMP_JGE_K, FIRST_INFORMATIONAL_TYPE, 1, 0));
    add(filter, jump(JMP_JEQ_K, 0, 0, 1));
    add(filter, step(RET_K, FILTER_DROP)); // informational, or type 0
    const auto passed = add_ipv6_error_checks(filter, identity);
    land_here(filter, to_reply, branch::if_true);
    add_reply_checks(filter, identity);
    land_here(filter, passed[0], branch::if_true);
    land_here(filter, passed[1], branch::always);
}

// A = the fold of the source's four words.
void add_source_fold(reply_filter& filter)
{
    const filter_instruction fold[IPV6_SOURCE_FOLD_LENGTH] = {
        step(LD_W_ABS, SOURCE_OFFSET),
        step(MISC_TAX),
        step(LD_W_ABS, SOURCE_OFFSET + 4),
        step(ALU_XOR_X),
        step(MISC_TAX),
        step(LD_W_ABS, SOURCE_OFFSET + 8),
        step(ALU_XOR_X),
        step(MISC_TAX),
        step(LD_W_ABS, SOURCE_OFFSET + 12),
        step(ALU_XOR_X),
    };
    for (const filter_instruction& instruction : fold)
        add(filter, instruction);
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
    add(filter, step(RET_K, FILTER_PASS));
    return filter;
}

reply_filter listed_source_filter_ipv6(const target_list& targets, const run_identity& identity)
{
    reply_filter filter{};
    add_message_checks(filter, identity);
    add_source_fold(filter);
    std::array<std::uint32_t, MAX_TARGETS> folds;
    std::size_t count = 0;
    for (std::size_t i = 0; i < targets.count; ++i) {
        const target_address& entry = targets.entries[i];
        // :: marks an answered entry and is never matched.
        if (entry.family == AF_INET6 && !is_unspecified(entry))
            folds[count++] = folded_address(entry.ipv6);
    }
    add_listed_values(filter, std::span(folds.data(), count));
    add(filter, step(RET_K, FILTER_DROP));
    return filter;
}
