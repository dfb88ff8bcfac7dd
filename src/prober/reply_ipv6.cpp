#include "prober/echo_request.h"
#include "prober/reply.h"

namespace {

// Types below 128 are errors; 128 and above are informational.
constexpr std::uint8_t FIRST_INFORMATIONAL_TYPE = 128;

} // namespace

std::optional<reply_kind> read_reply_ipv6(std::span<const std::uint8_t> message,
                                          const run_identity& identity)
{
    if (message.size() < ICMP_HEADER_SIZE)
        return std::nullopt;
    const std::uint8_t type = message[0];
    if (type != 0 && type < FIRST_INFORMATIONAL_TYPE)
        return reply_kind{false, 0};
    if (type != ICMP6_ECHO_REPLY_TYPE)
        return std::nullopt;
    return own_echo_reply(message, identity);
}
