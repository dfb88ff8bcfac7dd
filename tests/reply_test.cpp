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
constexpr run_identity OURS{OUR_IDENTIFIER, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67}};

std::vector<std::uint8_t> datagram(std::uint8_t header_words, std::vector<std::uint8_t> icmp)
{
    return ipv4_datagram(header_words, std::move(icmp));
}

std::vector<std::uint8_t> our_request()
{
    std::vector<std::uint8_t> icmp = echo_reply(OURS);
    icmp[0] = ICMP_ECHO_REQUEST_TYPE;
    return icmp;
}

target_address address(const char* text)
{
    return ipv4_target(inet_addr(text));
}

TEST(ReadReply, WhatADatagramMeans)
{
    constexpr reply_kind ERROR_OR_OTHER{false, 0};
    struct answer_case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<reply_kind> kind;
    };
    std::vector<answer_case> cases = {
        {"empty", {}, std::nullopt},
        {"header only", datagram(5, {}), std::nullopt},
        {"icmp header cut short", datagram(5, {0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"header length below minimum", datagram(4, icmp_message(3, 0)), std::nullopt},
        {"header length beyond datagram", {0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"our reply", datagram(5, echo_reply(OURS, 0)), reply_kind{true, 0}},
        {"our reply names its entry", datagram(5, echo_reply(OURS, 199)), reply_kind{true, 199}},
        {"sequence read in network order", datagram(5, echo_reply(OURS, 0x0102)),
         reply_kind{true, 0x0102}},
        {"header and token alone", datagram(5, echo_reply(OURS, 3, 16)), reply_kind{true, 3}},
        {"cut before the token", datagram(5, echo_reply(OURS, 0, 8)), std::nullopt},
        {"cut inside the token", datagram(5, echo_reply(OURS, 0, 15)), std::nullopt},
        {"foreign identifier, our token", datagram(5, echo_reply({0x4523, OURS.token})),
         std::nullopt},
        {"foreign reply", datagram(5, icmp_message(0, 0x4523)), std::nullopt},
        {"echo request, even our own", datagram(5, our_request()), std::nullopt},
        {"destination unreachable", datagram(5, icmp_message(3, 0)), ERROR_OR_OTHER},
        {"unreachable of 8 bytes", datagram(5, icmp_message(3, 0, 8)), ERROR_OR_OTHER},
        {"timestamp request", datagram(5, icmp_message(13, 0)), ERROR_OR_OTHER},
        {"our reply after IP options", datagram(6, echo_reply(OURS, 5)), reply_kind{true, 5}},
        {"foreign reply after IP options", datagram(15, icmp_message(0, 1)), std::nullopt},
    };
    for (std::size_t byte = 0; byte < TOKEN_SIZE; ++byte)
        cases.push_back({"a twin's reply, token byte " + std::to_string(byte) + " its own",
                         datagram(5, echo_reply(with_token_byte_changed(OURS, byte))),
                         std::nullopt});
    for (const auto& c : cases) {
        const auto kind = read_reply(c.bytes, OURS);
        ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.name;
        if (kind) {
            EXPECT_EQ(kind->echo_reply, c.kind->echo_reply) << c.name;
            EXPECT_EQ(kind->sequence, c.kind->sequence) << c.name;
        }
    }
}

TEST(AnsweredEntry, WhichEntryADatagramAnswers)
{
    target_list targets{};
    for (const char* text : {"192.0.2.1", "198.51.100.7", "192.0.2.1", "192.0.2.9"})
        targets.entries[targets.count++] = address(text);

    constexpr reply_kind ERROR{false, 0};
    auto reply_to = [](std::uint16_t entry) { return reply_kind{true, entry}; };
    struct match_case {
        const char* source;
        std::size_t sent;
        reply_kind kind;
        std::optional<std::size_t> entry;
    };
    const match_case cases[] = {
        {"192.0.2.1", 4, ERROR, 0},
        {"198.51.100.7", 4, ERROR, 1},
        {"192.0.2.9", 4, ERROR, 3},
        {"192.0.2.9", 3, ERROR, std::nullopt}, // its request has not gone out
        {"192.0.2.1", 0, ERROR, std::nullopt},
        {"203.0.113.5", 4, ERROR, std::nullopt},
        {"0.0.0.0", 4, ERROR, std::nullopt},
        {"192.0.2.1", 4, reply_to(0), 0},
        {"192.0.2.1", 4, reply_to(2), 2}, // the second request to a host listed twice
        {"198.51.100.7", 4, reply_to(1), 1},
        {"198.51.100.7", 4, reply_to(0), std::nullopt}, // names another host's entry
        {"192.0.2.9", 3, reply_to(3), std::nullopt},    // names an entry not yet sent
        {"192.0.2.9", 4, reply_to(4), std::nullopt},    // beyond the list
        {"192.0.2.9", 4, reply_to(0xFFFF), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answered_entry(targets, c.sent, address(c.source), c.kind), c.entry)
            << c.source << " with " << c.sent << " sent, sequence " << c.kind.sequence
            << (c.kind.echo_reply ? " of a reply" : " of another message");

    targets.entries[0] = address("0.0.0.0"); // first one answered
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1"), ERROR), 2u);
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1"), reply_to(0)), std::nullopt);
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1"), reply_to(2)), 2u);
    EXPECT_EQ(answered_entry(targets, 4, address("0.0.0.0"), reply_to(0)), std::nullopt);
    EXPECT_TRUE(is_listed(targets, address("192.0.2.1")));
    EXPECT_FALSE(is_listed(targets, address("0.0.0.0")));
    EXPECT_FALSE(is_listed(targets, address("203.0.113.5")));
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
