#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

constexpr std::size_t ECHO_REQUEST_SIZE = 64;
constexpr std::uint8_t ICMP_ECHO_REPLY_TYPE = 0;
constexpr std::uint8_t ICMP_ECHO_REQUEST_TYPE = 8;
constexpr std::uint8_t ICMP6_ECHO_REQUEST_TYPE = 128;
constexpr std::uint8_t ICMP6_ECHO_REPLY_TYPE = 129;
constexpr std::size_t ICMP_HEADER_SIZE = 8;
constexpr std::size_t ICMP_CHECKSUM_OFFSET = 2;
constexpr std::size_t ICMP_IDENTIFIER_OFFSET = 4;
constexpr std::size_t ICMP_SEQUENCE_OFFSET = 6;
// The run's token opens the data, which a host returns in its reply.
constexpr std::size_t TOKEN_OFFSET = ICMP_HEADER_SIZE;
constexpr std::size_t TOKEN_SIZE = 8;

using run_token = std::array<std::uint8_t, TOKEN_SIZE>;

// What every request of one run carries and every reply to it returns:
// the identifier, which other processes may share, and a token of random
// bits, which tells apart two runs with the same identifier.
struct run_identity {
    std::uint16_t identifier;
    run_token token;
};

// One's-complement sum of RFC 1071 over 16-bit words in host byte order;
// stored with a native store, the result is right on the wire either way.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes);

// The identifier of this process's requests: the low 16 bits of its pid,
// or, where process ids repeat between runs (Windows under Wine), random.
std::uint16_t echo_identifier();

// Fills the whole request: type 8, code 0, the identifier in host order,
// the sequence number in network order, the token, then zero data, and the
// checksum over all of it.
void fill_echo_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                       const run_identity& identity, std::uint16_t sequence);

// The same request in ICMPv6: type 128, and the checksum left to the
// kernel, which covers the IPv6 addresses too.
void fill_echo6_request(std::span<std::uint8_t, ECHO_REQUEST_SIZE> request,
                        const run_identity& identity, std::uint16_t sequence);

// Whether ICMP bytes, from the header on (at least 8 of them), carry this
// run's identifier and, where they reach that far, its token.
bool carries_identity(std::span<const std::uint8_t> icmp, const run_identity& identity);

// The sequence number in ICMP bytes of at least 8, in network order.
std::uint16_t sequence_in(std::span<const std::uint8_t> icmp);

// The sequence of this run's own request of the given type, in ICMP bytes
// from its header on: code 0 and the run's identity, the token checked
// where the bytes reach it, as an error's quote may be cut before it.
std::optional<std::uint16_t> own_request_sequence(std::span<const std::uint8_t> icmp,
                                                  const run_identity& identity,
                                                  std::uint8_t request_type);

// The sequence of this run's own request, of the given type, within bytes
// that hold it after headers of any length, as the copy the kernel returns
// with a transmit stamp does; none when the bytes hold no request of this
// run.
std::optional<std::uint16_t> sequence_of_own_request(
    std::span<const std::uint8_t> bytes, const run_identity& identity,
    std::uint8_t request_type = ICMP_ECHO_REQUEST_TYPE);
