#include "prober/reply.h"

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>

#include "prober/echo_request.h"

namespace {

constexpr std::size_t MIN_IPV4_HEADER_SIZE = 20;

constexpr std::int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

std::int64_t nanoseconds_of(const timespec& time)
{
    return static_cast<std::int64_t>(time.tv_sec) * NANOSECONDS_PER_SECOND + time.tv_nsec;
}

timespec timespec_of(std::int64_t nanoseconds)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(nanoseconds / NANOSECONDS_PER_SECOND);
    time.tv_nsec = static_cast<long>(nanoseconds % NANOSECONDS_PER_SECOND);
    return time;
}

} // namespace

bool is_answer(std::span<const std::uint8_t> datagram, std::uint16_t identifier)
{
    if (datagram.empty())
        return false;
    const std::size_t header_size = (datagram[0] & 0x0Fu) * 4u;
    if (header_size < MIN_IPV4_HEADER_SIZE || datagram.size() < header_size + ICMP_HEADER_SIZE)
        return false;
    const std::span<const std::uint8_t> icmp = datagram.subspan(header_size);
    if (icmp[0] == ICMP_ECHO_REQUEST_TYPE)
        return false;
    if (icmp[0] != ICMP_ECHO_REPLY_TYPE)
        return true;
    std::uint16_t reply_identifier;
    std::memcpy(&reply_identifier, &icmp[ICMP_IDENTIFIER_OFFSET], sizeof reply_identifier);
    return reply_identifier == identifier;
}

std::optional<std::size_t> answered_entry(const target_list& targets, std::size_t sent,
                                          in_addr_t source)
{
    // 0.0.0.0 marks an entry already answered, never a source.
    if (source == htonl(INADDR_ANY))
        return std::nullopt;
    for (std::size_t i = 0; i < sent && i < targets.count; ++i)
        if (targets.entries[i] == source)
            return i;
    return std::nullopt;
}

std::uint32_t round_trip_microseconds(const timespec& sent, const timespec& received)
{
    const std::int64_t elapsed = nanoseconds_of(received) - nanoseconds_of(sent);
    if (elapsed <= 0)
        return 0;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(elapsed) / 1000u);
}

timespec arrival_time(const std::optional<timespec>& stamp, const timespec& time_of_day_now,
                      const timespec& monotonic_now, const timespec& run_start)
{
    if (!stamp)
        return monotonic_now;
    const std::int64_t age = nanoseconds_of(time_of_day_now) - nanoseconds_of(*stamp);
    const std::int64_t arrived = nanoseconds_of(monotonic_now) - age;
    if (age < 0 || arrived < nanoseconds_of(run_start))
        return monotonic_now;
    return timespec_of(arrived);
}

std::size_t format_result_line(std::span<char, RESULT_LINE_SIZE> line, in_addr_t address,
                               std::uint32_t microseconds)
{
    in_addr text_address{};
    text_address.s_addr = address;
    const int length = std::snprintf(line.data(), line.size(), "%s %lu\n", inet_ntoa(text_address),
                                     static_cast<unsigned long>(microseconds));
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}
