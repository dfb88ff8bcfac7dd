#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "system_socket.h"

#include "command/target_list.h"
#include "prober/echo_request.h"

constexpr std::size_t MIN_IPV4_HEADER_SIZE = 20;

// An IPv6 address of the longest form (INET6_ADDRSTRLEN with its NUL), a
// zone of IF_NAMESIZE with its '%' in place of the NUL, " 4294967295\n"
// and the line's NUL fit.
constexpr std::size_t ADDRESS_TEXT_SIZE = 46 + 16;
constexpr std::size_t RESULT_LINE_SIZE = ADDRESS_TEXT_SIZE + 12 + 1;

// What a datagram that can answer one of this run's requests is: an echo
// reply that returns it, or an error about it, which quotes the request,
// and so its sequence and where it went. Either names its entry by the
// sequence.
struct reply_kind {
    bool echo_reply;
    std::uint16_t sequence;
    // An error's: the destination of the request it quotes, which must be
    // the error's own source.
    target_address quoted_destination;
};

inline reply_kind echo_reply_kind(std::uint16_t sequence)
{
    return {true, sequence, {}};
}

inline reply_kind error_kind(std::uint16_t sequence, const target_address& quoted_destination)
{
    return {false, sequence, quoted_destination};
}

// An echo reply's kind, from its ICMP header on (at least 8 bytes), when it
// returns the run's identifier and token; the type is not looked at.
std::optional<reply_kind> own_echo_reply(std::span<const std::uint8_t> icmp,
                                         const run_identity& identity);

// The quote of an error whose ICMP header is of 8 bytes: what follows the
// header, cut at the extent that RFC 4884's length field gives (counted in
// units of unit bytes) where the type has one and it is not 0.
std::span<const std::uint8_t> error_quote(std::span<const std::uint8_t> icmp,
                                          std::size_t length_offset, std::size_t unit);

// The kind of a datagram as the raw socket delivers it, IPv4 header first,
// if it can answer this run: its ICMP checksum right, an echo reply that
// returns both the run's
// identifier and its token, or an error of a type that reports on a
// datagram (3, 4, 5, 11 and 12) which quotes one of the run's requests.
// Nothing else: no request, no other informational or unassigned type.
std::optional<reply_kind> read_reply(std::span<const std::uint8_t> datagram,
                                     const run_identity& identity);

inline bool is_answer(std::span<const std::uint8_t> datagram, const run_identity& identity)
{
    return read_reply(datagram, identity).has_value();
}

// The same for an ICMPv6 message as a raw ICMPv6 socket delivers it,
// without the IPv6 header: an echo reply that returns the run's identifier
// and token, or an error message (types 1 to 127) that quotes one of the
// run's requests. No informational message, such as neighbour discovery,
// ever answers.
std::optional<reply_kind> read_reply_ipv6(std::span<const std::uint8_t> message,
                                          const run_identity& identity);

inline bool is_answer_ipv6(std::span<const std::uint8_t> message, const run_identity& identity)
{
    return read_reply_ipv6(message, identity).has_value();
}

// Whether a datagram of that kind from that source can answer at all: a
// reply from anywhere, an error only about a request to its own source.
// An error about a request to another host says nothing of this one, and
// the kernel's own "host unreachable" comes from our own address.
bool answers_from(const reply_kind& kind, const target_address& source);

// Whether the source is one of the list's addresses still to be answered.
bool is_listed(const target_list& targets, const target_address& source);

// The entry that a datagram of that kind from that source answers, among
// those already sent to: the one its sequence names, if that entry's
// address is the source and is still unanswered.
std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          const target_address& source, const reply_kind& kind);

// "address microseconds\n", the address in its family's text form;
// returns its length.
std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line,
                               const target_address& address, std::uint32_t microseconds);
