#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <netinet/in.h>

#include "command/target_list.h"
#include "prober/echo_request.h"

constexpr std::size_t MIN_IPV4_HEADER_SIZE = 20;

// "255.255.255.255 4294967295\n" and its terminating NUL fit.
constexpr std::size_t RESULT_LINE_SIZE = 32;

// What a datagram that can answer one of this run's requests is: an echo
// reply, with the sequence number of the request it returns, or any other
// ICMP message but a request, such as an error a host sends of its own.
struct reply_kind {
    bool echo_reply;
    std::uint16_t sequence;
};

// The kind of a datagram as the raw socket delivers it, IPv4 header first,
// if it can answer this run: any ICMP but an echo request, and an echo
// reply only when it returns both the run's identifier and its token.
std::optional<reply_kind> read_reply(std::span<const std::uint8_t> datagram,
                                     const run_identity& identity);

inline bool is_answer(std::span<const std::uint8_t> datagram, const run_identity& identity)
{
    return read_reply(datagram, identity).has_value();
}

// Whether the source is one of the list's addresses still to be answered.
bool is_listed(const target_list& targets, in_addr_t source);

// The entry among those already sent to that the reply answers: for an echo
// reply the one its sequence names, if that entry's address is the source;
// for another message the first entry that equals the source.
std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          in_addr_t source, const reply_kind& kind);

// "address microseconds\n"; returns its length.
std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line, in_addr_t address,
                               std::uint32_t microseconds);
