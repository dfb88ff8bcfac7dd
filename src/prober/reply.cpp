#include "prober/reply.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "prober/echo_request.h"

bool is_answer(std::span<const std::uint8_t> datagram, std::uint16_t identifier)
{
    if (datagram.empty())
        return false;
    const std::size_t header_size = (datagram[0] & 0x0Fu) * 4u;
    if (header_size < MIN_IPV4_HEADER_SIZE || datagram.size() < header_size + ICMP_HEADER_SIZE)
        return false;
    const std::span<const std::uint8_t> icmp = datagram.subspan(header_size);
    if (icmp[0] == ICMP_ECHO_REQUEST_TYPE)
        return false;
    if (icmp[0] != ICMP_ECHO_REPLY_TYPE)
        return true;
    std::uint16_t reply_identifier;
    std::memcpy(&reply_identifier, &icmp[ICMP_IDENTIFIER_OFFSET], sizeof reply_identifier);
    return reply_identifier == identifier;
}

std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          in_addr_t source)
{
    // 0.0.0.0 marks an entry already answered, never a source.
    if (source == htonl(INADDR_ANY))
        return std::nullopt;
    for (std::size_t i = 0; i < sent && i < targets.count; ++i)
        if (targets.entries[i] == source)
            return i;
    return std::nullopt;
}

std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line, in_addr_t address,
                               std::uint32_t microseconds)
{
    in_addr text_address{};
    text_address.s_addr = address;
    const int length = std::snprintf(line.data(), line.size(), "%s %lu\n", inet_ntoa(text_address),
                                     static_cast<unsigned long>(microseconds));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}
