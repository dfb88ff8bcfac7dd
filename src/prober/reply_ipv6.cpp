#include <cstring>

#include "prober/echo_request.h"
#include "prober/reply.h"

namespace {

// Types below 128 are errors; 128 and above are informational.
constexpr std::uint8_t FIRST_INFORMATIONAL_TYPE = 128;
constexpr std::uint8_t DESTINATION_UNREACHABLE = 1;
constexpr std::uint8_t TIME_EXCEEDED = 3;
// RFC 4884's length field of those two, in byte 4, counts 64-bit words.
constexpr std::size_t QUOTE_LENGTH_OFFSET = 4;
constexpr std::size_t QUOTE_UNIT = 8;
constexpr std::size_t IPV6_HEADER_SIZE = 40;
constexpr std::size_t NEXT_HEADER_OFFSET = 6;
constexpr std::size_t DESTINATION_OFFSET = 24;

// An error about one of this run's requests: the IPv6 header it quotes,
// whose next header is ICMPv6 itself, as our requests' is, then the request.
std::optional<reply_kind> ipv6_error(std::span<const std::uint8_t> message,
                                     const run_identity& identity)
{
    const std::uint8_t type = message[0];
    const std::span<const std::uint8_t> quote =
        type == DESTINATION_UNREACHABLE || type == TIME_EXCEEDED
            ? error_quote(message, QUOTE_LENGTH_OFFSET, QUOTE_UNIT)
            : message.subspan(ICMP_HEADER_SIZE);
    if (quote.size() < IPV6_HEADER_SIZE || quote[NEXT_HEADER_OFFSET] != IPPROTO_ICMPV6)
        return std::nullopt;
    const auto sequence =
        own_request_sequence(quote.subspan(IPV6_HEADER_SIZE), identity, ICMP6_ECHO_REQUEST_TYPE);
    if (!sequence)
        return std::nullopt;
    in6_addr destination;
    std::memcpy(&destination, &quote[DESTINATION_OFFSET], sizeof destination);
    return error_kind(*sequence, ipv6_target(destination));
}

} // namespace

std::optional<reply_kind> read_reply_ipv6(std::span<const std::uint8_t> message,
                                          const run_identity& identity)
{
    if (message.size() < ICMP_HEADER_SIZE)
        return std::nullopt;
    const std::uint8_t type = message[0];
    if (type == ICMP6_ECHO_REPLY_TYPE)
        return own_echo_reply(message, identity);
    if (type != 0 && type < FIRST_INFORMATIONAL_TYPE)
        return ipv6_error(message, identity);
    return std::nullopt;
}
