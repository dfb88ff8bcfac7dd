#pragma once

// Datagrams as a raw IPv4 socket delivers them, IPv4 header first, and
// ICMPv6 messages as a raw ICMPv6 socket does, built for the tables of the
// reply check and the kernel filter.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <netinet/in.h>

#include "prober/echo_request.h"

// An IPv4 header of header_words 32-bit words from source, then the ICMP
// bytes. A header shorter than the source field carries no source.
inline std::vector<std::uint8_t> ipv4_datagram(std::uint8_t header_words,
                                               std::vector<std::uint8_t> icmp,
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
inline std::vector<std::uint8_t> reply_to(const std::array<std::uint8_t, ECHO_REQUEST_SIZE>& request,
                                          std::uint8_t type, std::size_t size)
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

// This identity with one byte of its token changed.
inline run_identity with_token_byte_changed(run_identity identity, std::size_t byte)
{
    identity.token[byte] ^= 0x01;
    return identity;
}
