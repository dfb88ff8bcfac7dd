// The reply check over arbitrary datagrams, each in a buffer of exactly its
// own size so that any read past its end is caught; the kernel filter,
// run by libpcap's interpreter, against that check for whatever datagram
// and list; and the result line for whatever address and time.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "prober/echo_request.h"
#include "prober/reply.h"
#include "prober/reply_filter.h"
#include "support/filter_check.h"

namespace {

void check_answer(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    std::uint16_t identifier;
    std::memcpy(&identifier, data, sizeof identifier);
    const std::size_t length = size - 2;
    std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[length]);
    std::memcpy(datagram.get(), data + 2, length);

    if (!is_answer(std::span(datagram.get(), length), identifier))
        return;
    const std::size_t header = (datagram[0] & 0x0Fu) * 4u;
    if (header < 20 || length < header + ICMP_HEADER_SIZE)
        std::abort();
    const std::uint8_t type = datagram[header];
    std::uint16_t reply_identifier;
    std::memcpy(&reply_identifier, &datagram[header + ICMP_IDENTIFIER_OFFSET], 2);
    if (type == ICMP_ECHO_REQUEST_TYPE ||
        (type == ICMP_ECHO_REPLY_TYPE && reply_identifier != identifier))
        std::abort();
}

// Input: the identifier (2 bytes), the list's length (1 byte), that many
// 4-byte addresses, then the datagram.
void check_filter_agreement(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return;
    std::uint16_t identifier;
    std::memcpy(&identifier, data, sizeof identifier);
    target_list targets{};
    const std::size_t wanted = std::min<std::size_t>(data[2], MAX_TARGETS);
    std::size_t at = 3;
    for (; targets.count < wanted && at + 4 <= size; at += 4)
        std::memcpy(&targets.entries[targets.count++], data + at, 4);
    const std::size_t length = size - at;
    std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[length]);
    std::memcpy(datagram.get(), data + at, length);
    const std::span<const std::uint8_t> bytes(datagram.get(), length);

    if (filter_passes(any_source_filter(identifier), bytes) != is_answer(bytes, identifier))
        std::abort();
    if (filter_passes(listed_source_filter(targets, identifier), bytes) !=
        taken_once_all_sent(targets, identifier, bytes))
        std::abort();
}

void check_result_line(const std::uint8_t* data, std::size_t size)
{
    if (size < 8)
        return;
    in_addr_t address;
    std::uint32_t microseconds;
    std::memcpy(&address, data, 4);
    std::memcpy(&microseconds, data + 4, 4);
    std::array<char, RESULT_LINE_SIZE> line;
    const std::size_t length = format_result_line(line, address, microseconds);
    const auto* octets = reinterpret_cast<const unsigned char*>(&address);
    char expected[RESULT_LINE_SIZE];
    std::snprintf(expected, sizeof expected, "%u.%u.%u.%u %lu\n", octets[0], octets[1], octets[2],
                  octets[3], static_cast<unsigned long>(microseconds));
    if (length != std::strlen(expected) || std::memcmp(line.data(), expected, length) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_answer(data, size);
    check_filter_agreement(data, size);
    check_result_line(data, size);
    return 0;
}
