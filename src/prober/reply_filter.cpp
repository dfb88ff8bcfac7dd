#include "prober/reply_filter.h"

#include <cstring>

#include <arpa/inet.h>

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

namespace {

constexpr std::uint32_t SOURCE_OFFSET = 12;

// Every drop is a return of its own right after its test, so no jump ever
// reaches further than the 8-bit offsets allow, however long the list.
void add_header_checks(reply_filter& filter, const run_identity& identity)
{
    const filter_instruction checks[FILTER_HEADER_LENGTH] = {
        step(LDX_B_MSH, 0),                                   // X = IPv4 header size
        step(MISC_TXA),
        jump(JMP_JGE_K, MIN_IPV4_HEADER_SIZE, 1, 0),
        step(RET_K, FILTER_DROP),                             // header below its minimum
        step(ALU_ADD_K, ICMP_HEADER_SIZE),
        step(MISC_TAX),
        step(LD_W_LEN),
        jump(JMP_JGE_X, 0, 1, 0),
        step(RET_K, FILTER_DROP),                             // ICMP header cut short
        step(LDX_B_MSH, 0),
        step(LD_B_IND, 0),                                    // A = ICMP type
        jump(JMP_JEQ_K, ICMP_ECHO_REQUEST_TYPE, 0, 1),
        step(RET_K, FILTER_DROP),                             // an echo request
        jump(JMP_JEQ_K, ICMP_ECHO_REPLY_TYPE, 0, 16),         // other types: to the source
        step(LD_H_IND, ICMP_IDENTIFIER_OFFSET),
        jump(JMP_JEQ_K, identifier_as_loaded(identity.identifier), 1, 0),
        step(RET_K, FILTER_DROP),                             // another process's reply
        step(MISC_TXA),
        step(ALU_ADD_K, TOKEN_OFFSET + TOKEN_SIZE),
        step(MISC_TAX),
        step(LD_W_LEN),
        jump(JMP_JGE_X, 0, 1, 0),
        step(RET_K, FILTER_DROP),                             // reply cut short of the token
        step(LDX_B_MSH, 0),
        step(LD_W_IND, TOKEN_OFFSET),
        jump(JMP_JEQ_K, word_as_loaded(&identity.token[0]), 1, 0),
        step(RET_K, FILTER_DROP),                             // another run's reply
        step(LD_W_IND, TOKEN_OFFSET + 4),
        jump(JMP_JEQ_K, word_as_loaded(&identity.token[4]), 1, 0),
        step(RET_K, FILTER_DROP),                             // another run's reply
    };
    for (const filter_instruction& check : checks)
        filter.program[filter.length++] = check;
}

} // namespace

reply_filter any_source_filter(const run_identity& identity)
{
    reply_filter filter{};
    add_header_checks(filter, identity);
    filter.program[filter.length++] = step(RET_K, FILTER_PASS);
    return filter;
}

reply_filter listed_source_filter(const target_list& targets, const run_identity& identity)
{
    reply_filter filter{};
    add_header_checks(filter, identity);
    filter.program[filter.length++] = step(LD_W_ABS, SOURCE_OFFSET);
    for (std::size_t i = 0; i < targets.count; ++i) {
        // 0.0.0.0 marks an answered entry and is never matched.
        const target_address& entry = targets.entries[i];
        if (entry.family != AF_INET || is_unspecified(entry))
            continue;
        filter.program[filter.length++] = jump(JMP_JEQ_K, ntohl(entry.ipv4), 0, 1);
        filter.program[filter.length++] = step(RET_K, FILTER_PASS);
    }
    filter.program[filter.length++] = step(RET_K, FILTER_DROP);
    return filter;
}
