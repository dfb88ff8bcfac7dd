#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

constexpr std::size_t ECHO_REQUEST_SIZE = 64;
constexpr std::uint8_t ICMP_ECHO_REPLY_TYPE = 0;
constexpr std::uint8_t ICMP_ECHO_REQUEST_TYPE = 8;
constexpr std::size_t ICMP_HEADER_SIZE = 8;
constexpr std::size_t ICMP_CHECKSUM_OFFSET = 2;
constexpr std::size_t ICMP_IDENTIFIER_OFFSET = 4;

// One's-complement sum of RFC 1071 over 16-bit words in host byte order;
// stored with a native store, the result is right on the wire either way.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

// The identifier of this process's requests: the low 16 bits of its pid.
std::uint16_t echo_identifier();

// Fills the whole request: type 8, code 0, the identifier in host order,
// sequence 0, zero data, and the checksum.
void fill_echo_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                       std::uint16_t identifier);

void build_echo_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request);
