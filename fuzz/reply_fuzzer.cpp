// The reply check over arbitrary datagrams, IPv4 ones and ICMPv6 messages,
// each in a buffer of exactly its own size so that any read past its end
// is caught; the kernel filter, run by libpcap's interpreter, against that
// check for whatever datagram and list (for ICMPv6, the message checks,
// which need no IPv6 header); and the result line for whatever address
// and time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <arpa/inet.h>

#include "prober/echo_request.h"
#include "prober/reply.h"
#include "prober/reply_filter.h"
#include "support/datagram.h"
#include "support/filter_check.h"

namespace {

constexpr std::size_t IDENTITY_INPUT_SIZE = 2 + 1 + TOKEN_SIZE;

// The run's identity from the input's first bytes: the identifier, a mode
// byte and eight token bytes. A random token would almost never match, so
// by the mode the token is instead the one the datagram carries, as it is
// or with one byte changed: right, and wrong in any one byte.
// The ICMP message of an IPv4 datagram starts after its header; an ICMPv6
// message as the socket delivers it has none.
std::size_t ipv4_header_size(std::span<const std::uint8_t> datagram)
{
    return datagram.empty() ? 0 : (datagram[0] & 0x0Fu) * 4u;
}

run_identity identity_of(const std::uint8_t* data, std::span<const std::uint8_t> datagram,
                         std::size_t header)
{
    run_identity identity{};
    std::memcpy(&identity.identifier, data, sizeof identity.identifier);
    std::memcpy(identity.token.data(), data + 3, TOKEN_SIZE);
    const std::uint8_t mode = data[2];
    if ((mode & 0x03) != 0 && datagram.size() >= header + TOKEN_OFFSET + TOKEN_SIZE)
        std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(header + TOKEN_OFFSET),
                    TOKEN_SIZE, identity.token.begin());
    if ((mode & 0x03) == 2)
        identity.token[(mode >> 4) & 0x07] ^= static_cast<std::uint8_t>(mode | 0x01);
    return identity;
}

// A random checksum would almost never hold, so by the mode's bit 2 it is
// made right, over the datagram as it stands.
void with_checksum_made_right(const std::uint8_t* data, std::uint8_t* datagram, std::size_t length)
{
    const std::span<std::uint8_t> bytes(datagram, length);
    const std::size_t header = ipv4_header_size(bytes);
    if ((data[2] & 0x04) != 0 && header <= length)
        set_icmp_checksum(bytes.subspan(header));
}

void check_answer(const std::uint8_t* data, std::size_t size)
{
    if (size < IDENTITY_INPUT_SIZE)
        return;
    const std::size_t length = size - IDENTITY_INPUT_SIZE;
    std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[length]);
    std::memcpy(datagram.get(), data + IDENTITY_INPUT_SIZE, length);
    const std::span<const std::uint8_t> bytes(datagram.get(), length);
    const run_identity identity = identity_of(data, bytes, ipv4_header_size(bytes));
    with_checksum_made_right(data, datagram.get(), length);

    if (!is_answer(bytes, identity))
        return;
    const std::size_t header = (datagram[0] & 0x0Fu) * 4u;
    if (header < 20 || length < header + ICMP_HEADER_SIZE || !icmp_checksum_holds(bytes))
        std::abort();
    const std::uint8_t type = datagram[header];
    if (type == ICMP_ECHO_REQUEST_TYPE)
        std::abort();
    if (type != ICMP_ECHO_REPLY_TYPE)
        return;
    std::uint16_t reply_identifier;
    std::memcpy(&reply_identifier, &datagram[header + ICMP_IDENTIFIER_OFFSET], 2);
    if (reply_identifier != identity.identifier || length < header + TOKEN_OFFSET + TOKEN_SIZE ||
        std::memcmp(&datagram[header + TOKEN_OFFSET], identity.token.data(), TOKEN_SIZE) != 0)
        std::abort();
}

// Whatever the ICMPv6 check takes is an error, or an echo reply that
// returns the identifier and the token; the filter, run as Linux runs it
// with a source that the error's quote names or not, agrees.
void check_answer_ipv6(const std::uint8_t* data, std::size_t size)
{
    if (size < IDENTITY_INPUT_SIZE)
        return;
    const std::size_t length = size - IDENTITY_INPUT_SIZE;
    std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[length]);
    std::memcpy(message.get(), data + IDENTITY_INPUT_SIZE, length);
    const std::span<const std::uint8_t> bytes(message.get(), length);
    const run_identity identity = identity_of(data, bytes, 0);

    const bool answer = is_answer_ipv6(bytes, identity);
    // The source is the quoted destination, where there is one, by the
    // mode's high bit, so that errors about our requests pass too.
    in6_addr source{};
    if ((data[2] & 0x80) != 0 && length >= 8 + 40)
        std::memcpy(&source, &message[8 + 24], sizeof source);
    if (filter_passes_ipv6(any_source_filter_ipv6(identity), bytes, source) !=
        taken_from_any_source_ipv6(identity, bytes, source))
        std::abort();
    if (!answer)
        return;
    if (length < ICMP_HEADER_SIZE)
        std::abort();
    const std::uint8_t type = message[0];
    if (type >= 1 && type <= 127)
        return;
    std::uint16_t reply_identifier;
    std::memcpy(&reply_identifier, &message[ICMP_IDENTIFIER_OFFSET], 2);
    if (type != ICMP6_ECHO_REPLY_TYPE || reply_identifier != identity.identifier ||
        length < TOKEN_OFFSET + TOKEN_SIZE ||
        std::memcmp(&message[TOKEN_OFFSET], identity.token.data(), TOKEN_SIZE) != 0)
        std::abort();
}

// Input: the identity (11 bytes), the list's length (1 byte), that many
// 4-byte addresses, then the datagram.
void check_filter_agreement(const std::uint8_t* data, std::size_t size)
{
    if (size < IDENTITY_INPUT_SIZE + 1)
        return;
    target_list targets{};
    const std::size_t wanted = std::min<std::size_t>(data[IDENTITY_INPUT_SIZE], MAX_TARGETS);
    std::size_t at = IDENTITY_INPUT_SIZE + 1;
    for (; targets.count < wanted && at + 4 <= size; at += 4) {
        in_addr_t address;
        std::memcpy(&address, data + at, 4);
        targets.entries[targets.count++] = ipv4_target(address);
    }
    const std::size_t length = size - at;
    std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[length]);
    std::memcpy(datagram.get(), data + at, length);
    const std::span<const std::uint8_t> bytes(datagram.get(), length);
    const run_identity identity = identity_of(data, bytes, ipv4_header_size(bytes));

    with_checksum_made_right(data, datagram.get(), length);
    if (!filter_agrees(filter_passes(any_source_filter(identity), bytes),
                       taken_from_any_source(identity, bytes), bytes))
        std::abort();
    if (!filter_agrees(filter_passes(listed_source_filter(targets, identity), bytes),
                       taken_once_all_sent(targets, identity, bytes), bytes))
        std::abort();
}

void check_result_line(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return;
    in_addr_t address;
    std::uint32_t microseconds;
    std::memcpy(&address, data, 4);
    std::memcpy(&microseconds, data + 4, 4);
    std::array<char, RESULT_LINE_SIZE> line;
    const std::size_t length = format_result_line(line, ipv4_target(address), microseconds);
    const auto* octets = reinterpret_cast<const unsigned char*>(&address);
    char expected[RESULT_LINE_SIZE];
    std::snprintf(expected, sizeof expected, "%u.%u.%u.%u %lu\n", octets[0], octets[1], octets[2],
                  octets[3], static_cast<unsigned long>(microseconds));
    if (length != std::strlen(expected) || std::memcmp(line.data(), expected, length) != 0)
        std::abort();
}

// Any IPv6 address, with a zone of any name, in the text inet_ntop writes.
void check_result_line_ipv6(const std::uint8_t* data, std::size_t size)
{
    if (size < 16 + 4 + 4)
        return;
    in6_addr address;
    std::uint32_t microseconds;
    std::uint32_t zone;
    std::memcpy(&address, data, 16);
    std::memcpy(&microseconds, data + 16, 4);
    std::memcpy(&zone, data + 20, 4);
    target_address target = ipv6_target(address, zone);
    const std::size_t name_length = std::min(size - 24, target.zone_name.size() - 1);
    std::memcpy(target.zone_name.data(), data + 24, name_length);
    std::array<char, RESULT_LINE_SIZE> line;
    const std::size_t length = format_result_line(line, target, microseconds);
    char text[64];
    inet_ntop(AF_INET6, &address, text, sizeof text);
    char expected[RESULT_LINE_SIZE + 32];
    if (zone == 0)
        std::snprintf(expected, sizeof expected, "%s %lu\n", text,
                      static_cast<unsigned long>(microseconds));
    else
        std::snprintf(expected, sizeof expected, "%s%%%s %lu\n", text, target.zone_name.data(),
                      static_cast<unsigned long>(microseconds));
    if (length != std::strlen(expected) || std::memcmp(line.data(), expected, length) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_answer(data, size);
    check_filter_agreement(data, size);
    check_result_line(data, size);
    check_answer_ipv6(data, size);
    check_result_line_ipv6(data, size);
    return 0;
}
