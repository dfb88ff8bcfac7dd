#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <netinet/in.h>
#include <time.h>

#include "command/target_list.h"

// "255.255.255.255 4294967295\n" and its terminating NUL fit.
constexpr std::size_t RESULT_LINE_SIZE = 32;

// Whether a datagram as the raw socket delivers it, IPv4 header first,
// answers one of this process's requests: any ICMP but an echo request, and
// an echo reply only when it carries our identifier.
bool is_answer(std::span<const std::uint8_t> datagram, std::uint16_t identifier);

// The first entry among those already sent to that equals the source.
std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          in_addr_t source);

// Whole microseconds from sent to received, modulo 2^32; never below zero.
std::uint32_t round_trip_microseconds(const timespec& sent, const timespec& received);

// When a datagram arrived, on the monotonic clock. The kernel's stamp is a
// time of day; its age, by the time of day read right after the receive,
// is taken off the monotonic clock read at the same moment. Without a
// stamp, or when the stamp lies in the future or before the run began (the
// time of day was stepped), the monotonic reading itself is the arrival.
timespec arrival_time(const std::optional<timespec>& stamp, const timespec& time_of_day_now,
                      const timespec& monotonic_now, const timespec& run_start);

// "address microseconds\n"; returns its length.
std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line, in_addr_t address,
                               std::uint32_t microseconds);
