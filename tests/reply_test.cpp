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

std::vector<std::uint8_t> datagram(std::uint8_t header_words, const std::vector<std::uint8_t>& icmp)
{
    return ipv4_datagram(header_words, icmp);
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

const in_addr_t HOST = inet_addr("192.0.2.7");

// An error from HOST about our request of sequence 7 to it.
std::vector<std::uint8_t> error_about(std::vector<std::uint8_t> quote, std::uint8_t type = 3,
                                      std::uint8_t length = 0)
{
    return datagram(5, icmp_error(type, 1, quote, length));
}

std::vector<std::uint8_t> first_bytes(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> our_quote(std::size_t size = ECHO_REQUEST_SIZE)
{
    return quoted_ipv4_request(OURS, 7, HOST, size);
}

TEST(ReadReply, WhatADatagramMeans)
{
    const reply_kind ABOUT_7 = error_kind(7, address("192.0.2.7"));
    struct answer_case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<reply_kind> kind;
    };
    std::vector<answer_case> cases = {
        {"empty", {}, std::nullopt},
        {"header only", datagram(5, {}), std::nullopt},
        {"icmp header cut short", datagram(5, {0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"header length below minimum", datagram(4, icmp_error(3, 1, our_quote())), std::nullopt},
        {"header length beyond datagram",
         {0x4F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         std::nullopt},
        {"our reply", datagram(5, echo_reply(OURS, 0)), echo_reply_kind(0)},
        {"our reply names its entry", datagram(5, echo_reply(OURS, 199)), echo_reply_kind(199)},
        {"sequence read in network order", datagram(5, echo_reply(OURS, 0x0102)),
         echo_reply_kind(0x0102)},
        {"header and token alone", datagram(5, echo_reply(OURS, 3, 16)), echo_reply_kind(3)},
        {"cut before the token", datagram(5, echo_reply(OURS, 0, 8)), std::nullopt},
        {"cut inside the token", datagram(5, echo_reply(OURS, 0, 15)), std::nullopt},
        {"foreign identifier, our token", datagram(5, echo_reply({0x4523, OURS.token})),
         std::nullopt},
        {"foreign reply", datagram(5, icmp_message(0, 0x4523)), std::nullopt},
        {"echo request, even our own", datagram(5, our_request()), std::nullopt},
        {"our reply after IP options", datagram(6, echo_reply(OURS, 5)), echo_reply_kind(5)},
        {"foreign reply after IP options", datagram(15, icmp_message(0, 1)), std::nullopt},
        // An error answers only when it quotes one of our own requests.
        {"unreachable that quotes nothing", datagram(5, icmp_message(3, 0)), std::nullopt},
        {"unreachable of 8 bytes", datagram(5, icmp_message(3, 0, 8)), std::nullopt},
        {"unreachable about our request", error_about(our_quote()), ABOUT_7},
        {"after IP options of its own", datagram(15, icmp_error(3, 1, our_quote())), ABOUT_7},
        {"quoted header with options",
         error_about(quoted_ipv4_request(OURS, 7, HOST, 64, IPPROTO_ICMP, 15)), ABOUT_7},
        {"quoted header below its minimum",
         error_about(quoted_ipv4_request(OURS, 7, HOST, 64, IPPROTO_ICMP, 4)), std::nullopt},
        {"quotes UDP", error_about(quoted_ipv4_request(OURS, 7, HOST, 64, IPPROTO_UDP)),
         std::nullopt},
        {"quotes another identifier",
         error_about(quoted_ipv4_request({0x4523, OURS.token}, 7, HOST)), std::nullopt},
        {"quotes another run's token",
         error_about(quoted_ipv4_request(with_token_byte_changed(OURS, 5), 7, HOST)), std::nullopt},
        {"quotes our echo reply",
         [] {
             auto quote = our_quote();
             quote[20] = ICMP_ECHO_REPLY_TYPE;
             return error_about(quote);
         }(),
         std::nullopt},
        {"quotes a request of code 1",
         [] {
             auto quote = our_quote();
             quote[21] = 1;
             return error_about(quote);
         }(),
         std::nullopt},
        // A router may quote no more than the request's first 8 bytes.
        {"quote of 8 bytes, no token", error_about(our_quote(8)), ABOUT_7},
        {"quote of 8 bytes, a twin's request",
         error_about(quoted_ipv4_request(with_token_byte_changed(OURS, 0), 7, HOST, 8)), ABOUT_7},
        {"quote cut inside the token", error_about(our_quote(12)), ABOUT_7},
        {"quote cut short of the identifier", error_about(our_quote(7)), std::nullopt},
        {"quote cut inside the header", error_about(first_bytes(our_quote(), 16)), std::nullopt},
        // RFC 4884: the quote ends where the length field says, in words.
        {"length field cuts off a twin's token",
         error_about(quoted_ipv4_request(with_token_byte_changed(OURS, 0), 7, HOST), 3, 7),
         ABOUT_7},
        {"length field cuts into the quoted header", error_about(our_quote(), 3, 4), std::nullopt},
        {"length field beyond the quote", error_about(our_quote(), 11, 200), ABOUT_7},
        {"length field beyond a twin's quote",
         error_about(quoted_ipv4_request(with_token_byte_changed(OURS, 0), 7, HOST), 11, 200),
         std::nullopt},
        // A redirect's byte 5 is part of the gateway's address, no length.
        {"redirect whose gateway ends in 7",
         error_about(quoted_ipv4_request(with_token_byte_changed(OURS, 0), 7, HOST), 5, 7),
         std::nullopt},
    };
    for (int type : {3, 4, 5, 11, 12})
        cases.push_back({"error type " + std::to_string(type),
                         error_about(our_quote(), static_cast<std::uint8_t>(type)), ABOUT_7});
    for (int type : {1, 2, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 18, 19, 30, 40, 42, 255})
        cases.push_back({"type " + std::to_string(type) + " however it looks",
                         error_about(our_quote(), static_cast<std::uint8_t>(type)), std::nullopt});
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
            EXPECT_TRUE(is_same_address(kind->quoted_destination, c.kind->quoted_destination))
                << c.name;
        }
    }
}

// A bit flipped anywhere in the message, in an answer that was good, makes
// it none: the checksum no longer holds, where without it the flip would
// name another entry, another run or another host.
TEST(ReadReply, DamagedDatagramIsNoAnswer)
{
    constexpr std::size_t ICMP = 20;             // after the IPv4 header
    constexpr std::size_t QUOTE = ICMP + 8 + 20; // the quoted request, behind its header
    struct damage_case {
        const char* name;
        std::vector<std::uint8_t> good;
        std::size_t offset;
        std::uint8_t bit;
    };
    const auto reply = datagram(5, echo_reply(OURS, 7));
    const auto error = error_about(our_quote());
    const damage_case cases[] = {
        {"reply: checksum, low bit", reply, ICMP + ICMP_CHECKSUM_OFFSET, 0x01},
        {"reply: checksum, high bit", reply, ICMP + ICMP_CHECKSUM_OFFSET + 1, 0x80},
        {"reply: identifier", reply, ICMP + ICMP_IDENTIFIER_OFFSET, 0x10},
        {"reply: sequence", reply, ICMP + ICMP_SEQUENCE_OFFSET + 1, 0x01},
        {"reply: token", reply, ICMP + TOKEN_OFFSET + 3, 0x04},
        {"reply: zero data", reply, ICMP + 40, 0x02},
        {"reply: last byte", reply, reply.size() - 1, 0x80},
        {"error: checksum", error, ICMP + ICMP_CHECKSUM_OFFSET, 0x01},
        {"error: quoted destination", error, ICMP + 8 + 19, 0x01},
        {"error: quoted identifier", error, QUOTE + ICMP_IDENTIFIER_OFFSET, 0x01},
        {"error: quoted sequence", error, QUOTE + ICMP_SEQUENCE_OFFSET + 1, 0x02},
        {"error: quoted token", error, QUOTE + TOKEN_OFFSET, 0x01},
        {"error: quoted request's checksum", error, QUOTE + ICMP_CHECKSUM_OFFSET, 0x01},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(read_reply(c.good, OURS).has_value()) << c.name;
        EXPECT_FALSE(read_reply(with_bit_flipped(c.good, c.offset, c.bit), OURS).has_value())
            << c.name;
    }
    // The receive may cut a datagram short; what is left fails the check,
    // even where a quote cut there would be taken.
    ASSERT_TRUE(read_reply(error_about(our_quote(12)), OURS).has_value());
    EXPECT_FALSE(read_reply(first_bytes(error, QUOTE + 12), OURS).has_value());
    // Stored as zero, the checksum is not left out: it is wrong.
    auto unset = reply;
    unset[ICMP + ICMP_CHECKSUM_OFFSET] = unset[ICMP + ICMP_CHECKSUM_OFFSET + 1] = 0;
    EXPECT_FALSE(read_reply(unset, OURS).has_value());
}

TEST(AnsweredEntry, WhichEntryADatagramAnswers)
{
    target_list targets{};
    for (const char* text : {"192.0.2.1", "198.51.100.7", "192.0.2.1", "192.0.2.9"})
        targets.entries[targets.count++] = address(text);

    auto error = [](std::uint16_t entry, const char* to) { return error_kind(entry, address(to)); };
    struct match_case {
        const char* name;
        const char* source;
        std::size_t sent;
        reply_kind kind;
        std::optional<std::size_t> entry;
    };
    const match_case cases[] = {
        {"reply", "192.0.2.1", 4, echo_reply_kind(0), 0},
        {"reply to the second request to a host listed twice", "192.0.2.1", 4, echo_reply_kind(2),
         2},
        {"reply", "198.51.100.7", 4, echo_reply_kind(1), 1},
        {"reply naming another host's entry", "198.51.100.7", 4, echo_reply_kind(0), std::nullopt},
        {"reply naming an entry not yet sent", "192.0.2.9", 3, echo_reply_kind(3), std::nullopt},
        {"reply beyond the list", "192.0.2.9", 4, echo_reply_kind(4), std::nullopt},
        {"reply beyond any list", "192.0.2.9", 4, echo_reply_kind(0xFFFF), std::nullopt},
        {"error about its request", "198.51.100.7", 4, error(1, "198.51.100.7"), 1},
        {"error about the second request to a host listed twice", "192.0.2.1", 4,
         error(2, "192.0.2.1"), 2},
        {"error naming an entry not yet sent", "192.0.2.9", 3, error(3, "192.0.2.9"), std::nullopt},
        {"error about a request to another host", "192.0.2.1", 4, error(0, "198.51.100.7"),
         std::nullopt},
        {"error naming another host's entry", "192.0.2.1", 4, error(1, "192.0.2.1"), std::nullopt},
        // After address resolution fails, the kernel itself reports the
        // host unreachable, from our own address.
        {"our own host unreachable", "10.0.0.1", 4, error(3, "192.0.2.9"), std::nullopt},
        {"from an unlisted host", "203.0.113.5", 4, error(0, "203.0.113.5"), std::nullopt},
        {"from 0.0.0.0", "0.0.0.0", 4, error(0, "0.0.0.0"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answered_entry(targets, c.sent, address(c.source), c.kind), c.entry)
            << c.name << ": from " << c.source << " with " << c.sent << " sent";

    targets.entries[0] = address("0.0.0.0"); // first one answered
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1"), echo_reply_kind(0)), std::nullopt);
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1"), error(0, "192.0.2.1")),
              std::nullopt);
    EXPECT_EQ(answered_entry(targets, 4, address("192.0.2.1"), echo_reply_kind(2)), 2u);
    EXPECT_EQ(answered_entry(targets, 4, address("0.0.0.0"), echo_reply_kind(0)), std::nullopt);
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
