#include "prober/reply.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "support/datagram.h"

namespace {

constexpr std::uint16_t OUR_IDENTIFIER = 0x2345;

std::vector<std::uint8_t> datagram(std::uint8_t header_words, std::vector<std::uint8_t> icmp)
{
    return ipv4_datagram(header_words, std::move(icmp));
}

in_addr_t address(const char* text)
{
    return inet_addr(text);
}

TEST(IsAnswer, WhatADatagramMeans)
{
    struct answer_case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool answer;
    };
    const answer_case cases[] = {
        {"empty", {}, false},
        {"header only", datagram(5, {}), false},
        {"icmp header cut short", datagram(5, {0, 0, 0, 0, 0, 0, 0}), false},
        {"header length below minimum", datagram(4, icmp_message(3, 0)), false},
        {"header length beyond datagram", {0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"echo reply with our identifier", datagram(5, icmp_message(0, OUR_IDENTIFIER)), true},
        {"bare 8-byte echo reply", datagram(5, icmp_message(0, OUR_IDENTIFIER, 8)), true},
        {"echo reply with foreign identifier", datagram(5, icmp_message(0, 0x4523)), false},
        {"echo request, even with our identifier", datagram(5, icmp_message(8, OUR_IDENTIFIER)), false},
        {"destination unreachable", datagram(5, icmp_message(3, 0)), true},
        {"timestamp request", datagram(5, icmp_message(13, 0)), true},
        {"echo reply after IP options", datagram(6, icmp_message(0, OUR_IDENTIFIER)), true},
        {"foreign reply after IP options", datagram(15, icmp_message(0, 1)), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_answer(c.bytes, OUR_IDENTIFIER), c.answer) << c.name;
}

TEST(AnsweredEntry, WhichEntryADatagramAnswers)
{
    target_list targets{};
    for (const char* text : {"192.0.2.1", "198.51.100.7", "192.0.2.1", "192.0.2.9"})
        targets.entries[targets.count++] = address(text);

    struct match_case {
        const char* source;
        std::size_t sent;
        std::optional<std::size_t> entry;
    };
    const match_case cases[] = {
        {"192.0.2.1", 4, 0},
        {"198.51.100.7", 4, 1},
        {"192.0.2.9", 4, 3},
        {"192.0.2.9", 3, std::nullopt}, // its request has not gone out
        {"192.0.2.1", 0, std::nullopt},
        {"203.0.113.5", 4, std::nullopt},
        {"0.0.0.0", 4, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answered_entry(targets, c.sent, address(c.source)), c.entry)
            << c.source << " with " << c.sent << " sent";

    targets.entries[0] = address("0.0.0.0"); // first one answered
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1")), 2u);
    EXPECT_EQ(answered_entry(targets, 4, address("0.0.0.0")), std::nullopt);
}

TEST(FormatResultLine, AddressSpaceMicrosecondsNewline)
{
    struct line_case {
        const char* address;
        std::uint32_t microseconds;
        const char* line;
    };
    const line_case cases[] = {
        {"192.0.2.7", 842, "192.0.2.7 842\n"},
        {"0.0.0.1", 0, "0.0.0.1 0\n"},
        {"10.0.0.10", 1000, "10.0.0.10 1000\n"},
        {"255.255.255.255", 4294967295u, "255.255.255.255 4294967295\n"},
    };
    for (const auto& c : cases) {
        std::array<char, RESULT_LINE_SIZE> line;
        const std::size_t length = format_result_line(line, address(c.address), c.microseconds);
        EXPECT_EQ(std::string(line.data(), length), c.line);
    }
}

} // namespace
