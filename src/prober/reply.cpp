#include "prober/reply.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "prober/echo_request.h"
#include "prober/probe_family.h"

std::optional<reply_kind> own_echo_reply(std::span<const std::uint8_t> icmp,
                                         const run_identity& identity)
{
    std::uint16_t reply_identifier;
    std::memcpy(&reply_identifier, &icmp[ICMP_IDENTIFIER_OFFSET], sizeof reply_identifier);
    if (reply_identifier != identity.identifier || icmp.size() < TOKEN_OFFSET + TOKEN_SIZE ||
        !std::equal(identity.token.begin(), identity.token.end(), icmp.begin() + TOKEN_OFFSET))
        return std::nullopt;
    const auto sequence = static_cast<std::uint16_t>(icmp[ICMP_SEQUENCE_OFFSET] << 8 |
                                                     icmp[ICMP_SEQUENCE_OFFSET + 1]);
    return reply_kind{true, sequence};
}

std::optional<reply_kind> read_reply(std::span<const std::uint8_t> datagram,
                                     const run_identity& identity)
{
    if (datagram.empty())
        return std::nullopt;
    const std::size_t header_size = (datagram[0] & 0x0Fu) * 4u;
    if (header_size < MIN_IPV4_HEADER_SIZE || datagram.size() < header_size + ICMP_HEADER_SIZE)
        return std::nullopt;
    const std::span<const std::uint8_t> icmp = datagram.subspan(header_size);
    if (icmp[0] == ICMP_ECHO_REQUEST_TYPE)
        return std::nullopt;
    if (icmp[0] != ICMP_ECHO_REPLY_TYPE)
        return reply_kind{false, 0};
    return own_echo_reply(icmp, identity);
}

bool is_listed(const target_list& targets, const target_address& source)
{
    return answered_entry(targets, targets.count, source, reply_kind{false, 0}).has_value();
}

std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          const target_address& source, const reply_kind& kind)
{
    // The unspecified address marks an entry already answered, never a source.
    if (is_unspecified(source))
        return std::nullopt;
    if (kind.echo_reply) {
        const std::size_t entry = kind.sequence;
        if (entry < sent && entry < targets.count && is_from_entry(targets.entries[entry], source))
            return entry;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < sent && i < targets.count; ++i)
        if (is_from_entry(targets.entries[i], source))
            return i;
    return std::nullopt;
}

std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line,
                               const target_address& address, std::uint32_t microseconds)
{
    std::array<char, ADDRESS_TEXT_SIZE> text{};
    family_of(address).write_text(address, text);
    const int length = std::snprintf(line.data(), line.size(), "%s %lu\n", text.data(),
                                     static_cast<unsigned long>(microseconds));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}
