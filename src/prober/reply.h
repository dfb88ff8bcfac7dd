#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <netinet/in.h>

#include "command/target_list.h"
#include "prober/echo_request.h"

constexpr std::size_t MIN_IPV4_HEADER_SIZE = 20;

// An IPv6 address of the longest form (INET6_ADDRSTRLEN with its NUL), a
// zone of IF_NAMESIZE with its '%' in place of the NUL, " 4294967295\n"
// and the line's NUL fit.
constexpr std::size_t ADDRESS_TEXT_SIZE = 46 + 16;
constexpr std::size_t RESULT_LINE_SIZE = ADDRESS_TEXT_SIZE + 12 + 1;

// What a datagram that can answer one of this run's requests is: an echo
// reply, with the sequence number of the request it returns, or any other
// ICMP message but a request, such as an error a host sends of its own.
struct reply_kind {
    bool echo_reply;
    std::uint16_t sequence;
};

// An echo reply's kind, from its ICMP header on (at least 8 bytes), when it
// returns the run's identifier and token; the type is not looked at.
std::optional<reply_kind> own_echo_reply(std::span<const std::uint8_t> icmp,
                                         const run_identity& identity);

// The kind of a datagram as the raw socket delivers it, IPv4 header first,
// if it can answer this run: any ICMP but an echo request, and an echo
// reply only when it returns both the run's identifier and its token.
std::optional<reply_kind> read_reply(std::span<const std::uint8_t> datagram,
                                     const run_identity& identity);

inline bool is_answer(std::span<const std::uint8_t> datagram, const run_identity& identity)
{
    return read_reply(datagram, identity).has_value();
}

// The same for an ICMPv6 message as a raw ICMPv6 socket delivers it,
// without the IPv6 header: an echo reply that returns the run's identifier
// and token, or an error message (types 1 to 127). No other informational
// message, such as neighbour discovery, ever answers.
std::optional<reply_kind> read_reply_ipv6(std::span<const std::uint8_t> message,
                                          const run_identity& identity);

inline bool is_answer_ipv6(std::span<const std::uint8_t> message, const run_identity& identity)
{
    return read_reply_ipv6(message, identity).has_value();
}

// Whether the source is one of the list's addresses still to be answered.
bool is_listed(const target_list& targets, const target_address& source);

// The entry among those already sent to that the reply answers: for an echo
// reply the one its sequence names, if that entry's address is the source;
// for another message the first entry that equals the source.
std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          const target_address& source, const reply_kind& kind);

// "address microseconds\n", the address in its family's text form;
// returns its length.
std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line,
                               const target_address& address, std::uint32_t microseconds);
