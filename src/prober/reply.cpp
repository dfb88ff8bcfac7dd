#include "prober/reply.h"

#include <algorithm>
#include <cstring>

#include "prober/decimal_text.h"
#include "prober/echo_request.h"
#include "prober/probe_family.h"

std::optional<reply_kind> own_echo_reply(std::span<const std::uint8_t> icmp,
                                         const run_identity& identity)
{
    // A reply returns the whole request, so it must hold the token.
    if (icmp.size() < TOKEN_OFFSET + TOKEN_SIZE || !carries_identity(icmp, identity))
        return std::nullopt;
    return echo_reply_kind(sequence_in(icmp));
}

std::span<const std::uint8_t> error_quote(std::span<const std::uint8_t> icmp,
                                          std::size_t length_offset, std::size_t unit)
{
    const std::span<const std::uint8_t> quote = icmp.subspan(ICMP_HEADER_SIZE);
    const std::size_t extent = std::size_t{icmp[length_offset]} * unit;
    if (extent == 0 || extent >= quote.size())
        return quote;
    return quote.first(extent);
}

namespace {

// The types that report on a datagram of ours: destination unreachable,
// source quench, redirect, time exceeded and parameter problem.
bool is_ipv4_error(std::uint8_t type)
{
    return type == 3 || type == 4 || type == 5 || type == 11 || type == 12;
}

// Of those, the ones with RFC 4884's length field, in byte 5.
bool has_ipv4_quote_length(std::uint8_t type)
{
    return type == 3 || type == 11 || type == 12;
}

constexpr std::size_t IPV4_QUOTE_LENGTH_OFFSET = 5;
constexpr std::size_t IPV4_QUOTE_UNIT = 4;
constexpr std::size_t IPV4_PROTOCOL_OFFSET = 9;
constexpr std::size_t IPV4_DESTINATION_OFFSET = 16;

// An error about one of this run's requests: the IPv4 header it quotes,
// of ICMP to some address, then the request itself.
std::optional<reply_kind> ipv4_error(std::span<const std::uint8_t> icmp,
                                     const run_identity& identity)
{
    const std::span<const std::uint8_t> quote =
        has_ipv4_quote_length(icmp[0])
            ? error_quote(icmp, IPV4_QUOTE_LENGTH_OFFSET, IPV4_QUOTE_UNIT)
            : icmp.subspan(ICMP_HEADER_SIZE);
    if (quote.empty())
        return std::nullopt;
    const std::size_t header_size = std::size_t{quote[0] & 0x0Fu} * 4;
    if (header_size < MIN_IPV4_HEADER_SIZE || quote.size() < header_size ||
        quote[IPV4_PROTOCOL_OFFSET] != IPPROTO_ICMP)
        return std::nullopt;
    // Linux quotes the whole request, a router as little as its first 8
    // bytes: the token is checked where it is there.
    const auto sequence =
        own_request_sequence(quote.subspan(header_size), identity, ICMP_ECHO_REQUEST_TYPE);
    if (!sequence)
        return std::nullopt;
    in_addr_t destination;
    std::memcpy(&destination, &quote[IPV4_DESTINATION_OFFSET], sizeof destination);
    return error_kind(*sequence, ipv4_target(destination));
}

} // namespace

std::optional<reply_kind> read_reply(std::span<const std::uint8_t> datagram,
                                     const run_identity& identity)
{
    if (datagram.empty())
        return std::nullopt;
    const std::size_t header_size = std::size_t{datagram[0] & 0x0Fu} * 4;
    if (header_size < MIN_IPV4_HEADER_SIZE || datagram.size() < header_size + ICMP_HEADER_SIZE)
        return std::nullopt;
    const std::span<const std::uint8_t> icmp = datagram.subspan(header_size);
    // A raw socket gets its copy before the kernel checks the checksum, and
    // a bit flipped on the way can turn any datagram into one that seems
    // to answer. Over the whole message: a datagram cut short by the
    // receive fails it too.
    if (internet_checksum(icmp) != 0)
        return std::nullopt;
    if (icmp[0] == ICMP_ECHO_REPLY_TYPE)
        return own_echo_reply(icmp, identity);
    if (is_ipv4_error(icmp[0]))
        return ipv4_error(icmp, identity);
    return std::nullopt;
}

bool answers_from(const reply_kind& kind, const target_address& source)
{
    return kind.echo_reply || is_same_address(kind.quoted_destination, source);
}

bool is_listed(const target_list& targets, const target_address& source)
{
    // The unspecified address marks an entry already answered, never a source.
    if (is_unspecified(source))
        return false;
    for (std::size_t i = 0; i < targets.count; ++i)
        if (is_from_entry(targets.entries[i], source))
            return true;
    return false;
}

std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          const target_address& source, const reply_kind& kind)
{
    const std::size_t entry = kind.sequence;
    if (is_unspecified(source) || !answers_from(kind, source) || entry >= sent ||
        entry >= targets.count || !is_from_entry(targets.entries[entry], source))
        return std::nullopt;
    return entry;
}

std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line,
                               const target_address& address, std::uint32_t microseconds)
{
    std::array<char, ADDRESS_TEXT_SIZE> text{};
    family_of(address).write_text(address, text);
    // The text ends before the array does, and the number takes ten
    // digits at most: the line fits.
    const std::size_t length = std::strlen(text.data());
    std::memcpy(line.data(), text.data(), length);
    std::size_t end = length;
    line[end++] = ' ';
    end += write_decimal(line.subspan(end), microseconds);
    line[end++] = '\n';
    return end;
}
