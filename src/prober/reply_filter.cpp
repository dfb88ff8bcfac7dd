#include "prober/reply_filter.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "prober/echo_request.h"
#include "prober/reply.h"

std::uint32_t identifier_as_loaded(std::uint16_t identifier)
{
    std::uint8_t bytes[2];
    std::memcpy(bytes, &identifier, sizeof bytes);
    return static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
}

std::uint32_t word_as_loaded(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

void land_here(reply_filter& filter, std::size_t at, branch which)
{
    const std::size_t distance = filter.length - at - 1;
    filter_instruction& instruction = filter.program[at];
    if (which == branch::always)
        instruction.operand = static_cast<std::uint32_t>(distance);
    else if (which == branch::if_true)
        instruction.jump_if_true = static_cast<std::uint8_t>(distance);
    else
        instruction.jump_if_false = static_cast<std::uint8_t>(distance);
}

void add_drop_unless_equal(reply_filter& filter, std::uint16_t load, std::uint32_t offset,
                           std::uint32_t value)
{
    add(filter, step(load, offset));
    add(filter, jump(JMP_JEQ_K, value, 1, 0));
    add(filter, step(RET_K, FILTER_DROP));
}

// Each mismatch is another run's.
void add_token_checks(reply_filter& filter, std::uint16_t load, std::uint32_t offset,
                      const run_identity& identity)
{
    for (std::uint32_t word = 0; word < TOKEN_SIZE / 4; ++word)
        add_drop_unless_equal(filter, load, offset + 4 * word,
                              word_as_loaded(&identity.token[std::size_t{4} * word]));
}

void add_listed_values(reply_filter& filter, std::span<std::uint32_t> values)
{
    // From the headers alone: libc++ keeps std::sort of the built-in types
    // in its compiled library, which the Zig builds do not link.
    std::ranges::sort(values);
    for (std::size_t first = 0; first < values.size();) {
        std::size_t last = first;
        while (last + 1 < values.size() && values[last + 1] - values[last] <= 1)
            ++last;
        if (values[first] == values[last]) {
            add(filter, jump(JMP_JEQ_K, values[first], 0, 1));
        } else {
            add(filter, jump(JMP_JGE_K, values[first], 0, 2));
            add(filter, jump(JMP_JGT_K, values[last], 1, 0));
        }
        add(filter, step(RET_K, FILTER_PASS));
        first = last + 1;
    }
}

reply_filter every_datagram_filter(std::uint32_t verdict)
{
    reply_filter filter{};
    add(filter, step(RET_K, verdict));
    return filter;
}

void add_quote_cut(reply_filter& filter)
{
    add(filter, step(LDX_MEM, QUOTE_END_SLOT));
    add(filter, jump(JMP_JGE_X, 0, 1, 0));
    add(filter, step(ST, QUOTE_END_SLOT));
}

namespace {

constexpr std::uint32_t SOURCE_OFFSET = 12;
constexpr std::uint32_t QUOTE_OFFSET = ICMP_HEADER_SIZE;
constexpr std::uint32_t QUOTED_PROTOCOL_OFFSET = QUOTE_OFFSET + 9;
constexpr std::uint32_t QUOTED_DESTINATION_OFFSET = QUOTE_OFFSET + 16;
constexpr std::uint32_t QUOTE_LENGTH_OFFSET = 5;
// Type 8 and code 0 as one 16-bit load reads them.
constexpr std::uint32_t QUOTED_REQUEST_START = ICMP_ECHO_REQUEST_TYPE << 8;
constexpr std::uint8_t ERROR_TYPES[] = {3, 4, 5, 11, 12};
constexpr std::uint8_t TYPES_WITHOUT_QUOTE_LENGTH[] = {4, 5};

// X = the IPv4 header's size, A = the ICMP type, both checked as
// read_reply checks them before it looks at the type, and both kept in
// scratch memory with the source: the kernel compiles each load from the
// packet into a dozen instructions and a call, a load from memory into one.
// Every drop is a return of its own right after its test, so no jump
// reaches far.
void add_ipv4_header_checks(reply_filter& filter)
{
    add(filter, step(LDX_B_MSH, 0));
    add(filter, step(MISC_TXA));
    add(filter, jump(JMP_JGE_K, MIN_IPV4_HEADER_SIZE, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // header below its minimum
    add(filter, step(ST, HEADER_SIZE_SLOT));
    add(filter, step(ALU_ADD_K, ICMP_HEADER_SIZE));
    add(filter, step(MISC_TAX));
    add(filter, step(LD_W_LEN));
    add(filter, jump(JMP_JGE_X, 0, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // ICMP header cut short
    add(filter, step(LD_W_ABS, SOURCE_OFFSET));
    add(filter, step(ST, SOURCE_SLOT));
    add(filter, step(LDX_MEM, HEADER_SIZE_SLOT));
    add(filter, step(LD_B_IND, 0));
    add(filter, step(ST, TYPE_SLOT));
}

// Mirrors own_echo_reply, X = the IPv4 header's size; falls through to
// what follows when it passes.
void add_reply_checks(reply_filter& filter, const run_identity& identity)
{
    add_drop_unless_equal(filter, LD_H_IND, ICMP_IDENTIFIER_OFFSET,
                          identifier_as_loaded(identity.identifier)); // another process's reply
    add(filter, step(MISC_TXA));
    add(filter, step(ALU_ADD_K, TOKEN_OFFSET + TOKEN_SIZE));
    add(filter, step(MISC_TAX));
    add(filter, step(LD_W_LEN));
    add(filter, jump(JMP_JGE_X, 0, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // cut short of the token
    add(filter, step(LDX_MEM, HEADER_SIZE_SLOT));
    add_token_checks(filter, LD_W_IND, TOKEN_OFFSET, identity);
}

// QUOTE_END_SLOT = where the quote ends, as error_quote cuts it; X is the
// IPv4 header's size before and after.
void add_ipv4_quote_end(reply_filter& filter)
{
    std::array<std::size_t, std::size(TYPES_WITHOUT_QUOTE_LENGTH) + 1> to_end{};
    std::size_t count = 0;
    add(filter, step(LD_W_LEN));
    add(filter, step(ST, QUOTE_END_SLOT));
    add(filter, step(LD_MEM, TYPE_SLOT));
    for (std::uint8_t type : TYPES_WITHOUT_QUOTE_LENGTH)
        to_end[count++] = add(filter, jump(JMP_JEQ_K, type, 0, 0));
    add(filter, step(LD_B_IND, QUOTE_LENGTH_OFFSET));
    to_end[count++] = add(filter, jump(JMP_JEQ_K, 0, 0, 0));
    add(filter, step(ALU_LSH_K, 2)); // 32-bit words
    add(filter, step(ALU_ADD_X));
    add(filter, step(ALU_ADD_K, QUOTE_OFFSET));
    add_quote_cut(filter);
    for (std::size_t at : to_end)
        land_here(filter, at, branch::if_true);
    add(filter, step(LDX_MEM, HEADER_SIZE_SLOT));
}

// Mirrors ipv4_error and answers_from, X = the IPv4 header's size: the
// quoted header, of ICMP to the error's own source, and the quoted request
// with this run's identifier and, where the quote holds it, its token.
// Returns the branches that pass, for the caller to land.
std::array<std::size_t, 2> add_ipv4_error_checks(reply_filter& filter, const run_identity& identity)
{
    add_ipv4_quote_end(filter);
    add(filter, step(LD_B_IND, QUOTE_OFFSET));
    add(filter, step(ALU_AND_K, 0x0F));
    add(filter, step(ALU_LSH_K, 2)); // the quoted header's size
    add(filter, jump(JMP_JGE_K, MIN_IPV4_HEADER_SIZE, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // below its minimum
    add(filter, step(ALU_ADD_X));
    add(filter, step(ALU_ADD_K, QUOTE_OFFSET));
    add(filter, step(ST, QUOTED_ICMP_SLOT));
    add(filter, step(ALU_ADD_K, ICMP_HEADER_SIZE));
    add(filter, step(LDX_MEM, QUOTE_END_SLOT));
    add(filter, jump(JMP_JGT_X, 0, 0, 1));
    add(filter, step(RET_K, FILTER_DROP)); // quote cut short of the request
    add(filter, step(LDX_MEM, HEADER_SIZE_SLOT));
    add_drop_unless_equal(filter, LD_B_IND, QUOTED_PROTOCOL_OFFSET,
                          IPPROTO_ICMP); // quotes other traffic
    add(filter, step(LD_W_IND, QUOTED_DESTINATION_OFFSET));
    add(filter, step(LDX_MEM, SOURCE_SLOT));
    add(filter, jump(JMP_JEQ_X, 0, 1, 0));
    add(filter, step(RET_K, FILTER_DROP)); // about a request to another host
    add(filter, step(LDX_MEM, QUOTED_ICMP_SLOT));
    add_drop_unless_equal(filter, LD_H_IND, 0, QUOTED_REQUEST_START); // quotes no echo request
    add_drop_unless_equal(filter, LD_H_IND, ICMP_IDENTIFIER_OFFSET,
                          identifier_as_loaded(identity.identifier)); // another process's request
    add(filter, step(MISC_TXA));
    add(filter, step(ALU_ADD_K, TOKEN_OFFSET + TOKEN_SIZE));
    add(filter, step(LDX_MEM, QUOTE_END_SLOT));
    const std::size_t without_token = add(filter, jump(JMP_JGT_X, 0, 0, 0));
    add(filter, step(LDX_MEM, QUOTED_ICMP_SLOT));
    add_token_checks(filter, LD_W_IND, TOKEN_OFFSET, identity);
    return {without_token, add(filter, step(JMP_JA, 0))};
}

void add_header_checks(reply_filter& filter, const run_identity& identity)
{
    add_ipv4_header_checks(filter);
    const std::size_t to_reply = add(filter, jump(JMP_JEQ_K, ICMP_ECHO_REPLY_TYPE, 0, 0));
    std::array<std::size_t, std::size(ERROR_TYPES)> to_error{};
    for (std::size_t i = 0; i < std::size(ERROR_TYPES); ++i)
        to_error[i] = add(filter, jump(JMP_JEQ_K, ERROR_TYPES[i], 0, 0));
    add(filter, step(RET_K, FILTER_DROP)); // no answer of any kind
    for (std::size_t at : to_error)
        land_here(filter, at, branch::if_true);
    const auto passed = add_ipv4_error_checks(filter, identity);
    land_here(filter, to_reply, branch::if_true);
    add_reply_checks(filter, identity);
    land_here(filter, passed[0], branch::if_true);
    land_here(filter, passed[1], branch::always);
}

} // namespace

reply_filter any_source_filter(const run_identity& identity)
{
    reply_filter filter{};
    add_header_checks(filter, identity);
    add(filter, step(RET_K, FILTER_PASS));
    return filter;
}

reply_filter listed_source_filter(const target_list& targets, const run_identity& identity)
{
    reply_filter filter{};
    add_header_checks(filter, identity);
    add(filter, step(LD_MEM, SOURCE_SLOT));
    std::array<std::uint32_t, MAX_TARGETS> sources;
    std::size_t count = 0;
    for (std::size_t i = 0; i < targets.count; ++i) {
        // 0.0.0.0 marks an answered entry and is never matched.
        const target_address& entry = targets.entries[i];
        if (entry.family == AF_INET && !is_unspecified(entry))
            sources[count++] = ntohl(entry.ipv4);
    }
    add_listed_values(filter, std::span(sources.data(), count));
    add(filter, step(RET_K, FILTER_DROP));
    return filter;
}
