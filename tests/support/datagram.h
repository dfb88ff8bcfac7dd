#pragma once

// Datagrams as a raw IPv4 socket delivers them, IPv4 header first, and
// ICMPv6 messages as a raw ICMPv6 socket does, built for the tables of the
// reply check and the kernel filter.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <netinet/in.h>

#include "prober/echo_request.h"

// Sets the checksum of ICMP bytes, from the header on, over all of them;
// bytes too few to hold it are left as they are.
inline void set_icmp_checksum(std::span<std::uint8_t> icmp)
{
    if (icmp.size() < ICMP_CHECKSUM_OFFSET + 2)
        return;
    icmp[ICMP_CHECKSUM_OFFSET] = 0;
    icmp[ICMP_CHECKSUM_OFFSET + 1] = 0;
    const std::uint16_t checksum = internet_checksum(icmp);
    std::memcpy(&icmp[ICMP_CHECKSUM_OFFSET], &checksum, sizeof checksum);
}

// An IPv4 header of header_words 32-bit words from source, then the bytes
// as they are. A header shorter than the source field carries no source.
inline std::vector<std::uint8_t> ipv4_packet(std::uint8_t header_words,
                                             const std::vector<std::uint8_t>& icmp,
                                             in_addr_t source = 0)
{
    // Sized once: g++ 12 takes an insert at the end for a write past it.
    const std::size_t header_size = std::size_t{header_words} * 4;
    std::vector<std::uint8_t> bytes(header_size + icmp.size(), 0);
    if (header_size > 0)
        bytes[0] = static_cast<std::uint8_t>(0x40 | header_words);
    if (header_size >= 16)
        std::memcpy(&bytes[12], &source, sizeof source);
    std::copy(icmp.begin(), icmp.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header_size));
    return bytes;
}

// The same with the ICMP checksum made right over the ICMP bytes, as a
// host sends it, where they reach the checksum's end.
inline std::vector<std::uint8_t> ipv4_datagram(std::uint8_t header_words,
                                               const std::vector<std::uint8_t>& icmp,
                                               in_addr_t source = 0)
{
    std::vector<std::uint8_t> bytes = ipv4_packet(header_words, icmp, source);
    set_icmp_checksum(
        std::span(bytes).subspan(std::min(bytes.size(), std::size_t{header_words} * 4)));
    return bytes;
}

// The datagram with one bit flipped at the given offset, as a link may
// flip it.
inline std::vector<std::uint8_t> with_bit_flipped(std::vector<std::uint8_t> bytes,
                                                  std::size_t offset, std::uint8_t bit = 0x01)
{
    bytes.at(offset) ^= bit;
    return bytes;
}

// An ICMP message of the given type whose identifier is stored natively,
// as the command stores its own; one cut shorter than the identifier's end
// carries only what fits.
inline std::vector<std::uint8_t> icmp_message(std::uint8_t type, std::uint16_t identifier,
                                              std::size_t size = 64)
{
    std::vector<std::uint8_t> icmp(std::max<std::size_t>(size, 8), 0);
    icmp[0] = type;
    std::memcpy(&icmp[4], &identifier, sizeof identifier);
    icmp.resize(size);
    return icmp;
}

// A host's echo reply to a request: the request with its type changed; one
// cut short keeps only what fits.
inline std::vector<std::uint8_t> reply_to(
    const std::array<std::uint8_t, ECHO_REQUEST_SIZE>& request, std::uint8_t type, std::size_t size)
{
    std::vector<std::uint8_t> icmp(request.begin(), request.end());
    icmp[0] = type;
    icmp.resize(size);
    return icmp;
}

// The echo reply for the request of this identity and sequence.
inline std::vector<std::uint8_t> echo_reply(const run_identity& identity,
                                            std::uint16_t sequence = 0, std::size_t size = 64)
{
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    fill_echo_request(request, identity, sequence);
    return reply_to(request, ICMP_ECHO_REPLY_TYPE, size);
}

// The same for ICMPv6, as a raw ICMPv6 socket delivers it: the message
// alone, type 129. The checksum is the kernel's, and left as it is.
inline std::vector<std::uint8_t> echo6_reply(const run_identity& identity,
                                             std::uint16_t sequence = 0, std::size_t size = 64)
{
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    fill_echo6_request(request, identity, sequence);
    return reply_to(request, ICMP6_ECHO_REPLY_TYPE, size);
}

// This run's request of that sequence to destination, behind the IPv4
// header it left with, as an error quotes it: the first size bytes of the
// request. The protocol and the header's size can be another's.
inline std::vector<std::uint8_t> quoted_ipv4_request(const run_identity& identity,
                                                     std::uint16_t sequence, in_addr_t destination,
                                                     std::size_t size = ECHO_REQUEST_SIZE,
                                                     std::uint8_t protocol = IPPROTO_ICMP,
                                                     std::uint8_t header_words = 5)
{
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    fill_echo_request(request, identity, sequence);
    std::vector<std::uint8_t> quote =
        ipv4_packet(header_words,
                    std::vector<std::uint8_t>(request.begin(),
                                              request.begin() + static_cast<std::ptrdiff_t>(size)));
    quote[9] = protocol;
    std::memcpy(&quote[16], &destination, sizeof destination);
    return quote;
}

// The same behind an IPv6 header, as an ICMPv6 error quotes it.
inline std::vector<std::uint8_t> quoted_ipv6_request(const run_identity& identity,
                                                     std::uint16_t sequence,
                                                     const in6_addr& destination,
                                                     std::size_t size = ECHO_REQUEST_SIZE,
                                                     std::uint8_t next_header = IPPROTO_ICMPV6)
{
    std::array<std::uint8_t, ECHO_REQUEST_SIZE> request;
    fill_echo6_request(request, identity, sequence);
    std::vector<std::uint8_t> quote(40 + size, 0);
    quote[0] = 0x60;
    quote[6] = next_header;
    quote[7] = 64;
    std::memcpy(&quote[24], &destination, sizeof destination);
    std::copy(request.begin(), request.begin() + static_cast<std::ptrdiff_t>(size),
              quote.begin() + 40);
    return quote;
}

// An ICMP or ICMPv6 error of that type and code: its 8-byte header, where
// the byte at length_offset is RFC 4884's length field, then the quote.
inline std::vector<std::uint8_t> icmp_error(std::uint8_t type, std::uint8_t code,
                                            const std::vector<std::uint8_t>& quote,
                                            std::uint8_t length = 0, std::size_t length_offset = 5)
{
    std::vector<std::uint8_t> icmp(8 + quote.size(), 0);
    icmp[0] = type;
    icmp[1] = code;
    icmp[length_offset] = length;
    std::copy(quote.begin(), quote.end(), icmp.begin() + 8);
    return icmp;
}

// This identity with one byte of its token changed.
inline run_identity with_token_byte_changed(run_identity identity, std::size_t byte)
{
    identity.token[byte] ^= 0x01;
    return identity;
}
