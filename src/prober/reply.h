#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <netinet/in.h>

#include "command/target_list.h"

constexpr std::size_t MIN_IPV4_HEADER_SIZE = 20;

// "255.255.255.255 4294967295\n" and its terminating NUL fit.
constexpr std::size_t RESULT_LINE_SIZE = 32;

// Whether a datagram as the raw socket delivers it, IPv4 header first,
// answers one of this process's requests: any ICMP but an echo request, and
// an echo reply only when it carries our identifier.
bool is_answer(std::span<const std::uint8_t> datagram, std::uint16_t identifier);

// The first entry among those already sent to that equals the source.
std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          in_addr_t source);

// "address microseconds\n"; returns its length.
std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line, in_addr_t address,
                               std::uint32_t microseconds);
