// The IPv6 pieces of the reply check: what an ICMPv6 message means, which
// entry a source answers, zones included, and the text of a result line.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "prober/probe_family.h"
#include "prober/reply.h"
#include "support/datagram.h"

namespace {

constexpr run_identity OURS{0x2345, {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67}};

target_address ipv6(const char* text, std::uint32_t zone = 0)
{
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    return ipv6_target(address, zone);
}

// The host that the errors of the table come from.
in6_addr host()
{
    return ipv6("fd00::7").ipv6;
}

std::vector<std::uint8_t> our_quote(std::size_t size = ECHO_REQUEST_SIZE)
{
    return quoted_ipv6_request(OURS, 7, host(), size);
}

std::vector<std::uint8_t> error_about(const std::vector<std::uint8_t>& quote, std::uint8_t type = 1,
                                      std::uint8_t length = 0)
{
    return icmp_error(type, 0, quote, length, 4);
}

std::vector<std::uint8_t> twin_quote()
{
    return quoted_ipv6_request(with_token_byte_changed(OURS, 3), 7, host());
}

TEST(ReadReplyIpv6, WhatAMessageMeans)
{
    const reply_kind ABOUT_7 = error_kind(7, ipv6("fd00::7"));
    struct message_case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::optional<reply_kind> kind;
    };
    std::vector<message_case> cases = {
        {"empty", {}, std::nullopt},
        {"header cut short", icmp_message(1, 0, 7), std::nullopt},
        {"our reply", echo6_reply(OURS, 0), echo_reply_kind(0)},
        {"sequence read in network order", echo6_reply(OURS, 0x0102), echo_reply_kind(0x0102)},
        {"header and token alone", echo6_reply(OURS, 3, 16), echo_reply_kind(3)},
        {"cut before the token", echo6_reply(OURS, 0, 8), std::nullopt},
        {"cut inside the token", echo6_reply(OURS, 0, 15), std::nullopt},
        {"foreign identifier, our token", echo6_reply({0x4523, OURS.token}), std::nullopt},
        {"an IPv4 echo reply's type", echo_reply(OURS), std::nullopt},
        {"echo request, even our own", icmp_message(128, OURS.identifier), std::nullopt},
        {"type 0", icmp_message(0, 0), std::nullopt},
        {"type 0 about our request", error_about(our_quote(), 0), std::nullopt},
        {"an error that quotes nothing", icmp_message(1, 0, 8), std::nullopt},
        {"an error about our request", error_about(our_quote()), ABOUT_7},
        {"quotes UDP", error_about(quoted_ipv6_request(OURS, 7, host(), 64, IPPROTO_UDP)),
         std::nullopt},
        {"quotes another identifier",
         error_about(quoted_ipv6_request({0x4523, OURS.token}, 7, host())), std::nullopt},
        {"quotes another run's token", error_about(twin_quote()), std::nullopt},
        {"quotes our echo reply",
         [] {
             auto quote = our_quote();
             quote[40] = ICMP6_ECHO_REPLY_TYPE;
             return error_about(quote);
         }(),
         std::nullopt},
        {"quote of 8 bytes, no token", error_about(our_quote(8)), ABOUT_7},
        {"quote cut inside the token", error_about(our_quote(12)), ABOUT_7},
        {"quote cut short of the identifier", error_about(our_quote(5)), std::nullopt},
        {"quote of the IPv6 header alone", error_about(our_quote(0)), std::nullopt},
        // RFC 4884: the quote ends where the length field says, in 64-bit words.
        {"length field cuts off a twin's token", error_about(twin_quote(), 1, 6), ABOUT_7},
        {"time exceeded's length field", error_about(twin_quote(), 3, 6), ABOUT_7},
        {"length field cuts into the request's header", error_about(our_quote(), 1, 5),
         std::nullopt},
        {"length field beyond the quote", error_about(twin_quote(), 1, 200), std::nullopt},
        // Packet too big and parameter problem carry an MTU and a pointer there.
        {"parameter problem pointing at byte 6", error_about(twin_quote(), 4, 6), std::nullopt},
        {"packet too big", error_about(our_quote(), 2, 0), ABOUT_7},
    };
    // Errors about our requests are answers; informational messages,
    // neighbour discovery (133 to 137) and multicast listeners (130, 131,
    // 143) among them, never.
    for (int type : {1, 2, 3, 4, 100, 127})
        cases.push_back({"error type " + std::to_string(type),
                         error_about(our_quote(), static_cast<std::uint8_t>(type)), ABOUT_7});
    for (int type : {130, 131, 133, 134, 135, 136, 137, 139, 143, 200, 255})
        cases.push_back({"informational type " + std::to_string(type),
                         icmp_message(static_cast<std::uint8_t>(type), OURS.identifier, 24),
                         std::nullopt});
    for (std::size_t byte = 0; byte < TOKEN_SIZE; ++byte)
        cases.push_back({"a twin's reply, token byte " + std::to_string(byte) + " its own",
                         echo6_reply(with_token_byte_changed(OURS, byte)), std::nullopt});
    for (const auto& c : cases) {
        const auto kind = read_reply_ipv6(c.bytes, OURS);
        ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.name;
        if (kind) {
            EXPECT_EQ(kind->echo_reply, c.kind->echo_reply) << c.name;
            EXPECT_EQ(kind->sequence, c.kind->sequence) << c.name;
            EXPECT_TRUE(is_same_address(kind->quoted_destination, c.kind->quoted_destination))
                << c.name;
        }
    }
}

TEST(AnsweredEntryIpv6, SourcesZonesAndFamilies)
{
    target_list targets{};
    for (const target_address& entry :
         {ipv6("fd00::1"), ipv6("fe80::1", 2), ipv6("fe80::1", 3), ipv6("fe80::9"), ipv6("fd00::1"),
          ipv4_target(inet_addr("192.0.2.1")), ipv6("::ffff:192.0.2.1")})
        targets.entries[targets.count++] = entry;
    // An error about the request to its own source, of that entry.
    auto error = [](std::uint16_t entry, const target_address& source) {
        return error_kind(entry, source);
    };
    auto reply_to = [](std::uint16_t entry) { return echo_reply_kind(entry); };
    struct match_case {
        const char* name;
        target_address source;
        reply_kind kind;
        std::optional<std::size_t> entry;
    };
    const match_case cases[] = {
        {"an error from a listed host", ipv6("fd00::1"), error(0, ipv6("fd00::1")), 0},
        {"an error about a request to another host", ipv6("fd00::1"), error(0, ipv6("fd00::2")),
         std::nullopt},
        {"the second entry of a host listed twice", ipv6("fd00::1"), reply_to(4), 4},
        {"a reply naming another host's entry", ipv6("fd00::1"), reply_to(5), std::nullopt},
        {"link-local error from the listed zone", ipv6("fe80::1", 3), error(2, ipv6("fe80::1")), 2},
        {"link-local reply from its entry's zone", ipv6("fe80::1", 2), reply_to(1), 1},
        {"link-local reply from another zone", ipv6("fe80::1", 3), reply_to(1), std::nullopt},
        {"link-local from a zone not listed", ipv6("fe80::1", 5), error(1, ipv6("fe80::1")),
         std::nullopt},
        {"link-local listed without a zone, from any", ipv6("fe80::9", 7),
         error(3, ipv6("fe80::9")), 3},
        {"IPv4 source of an IPv4 entry", ipv4_target(inet_addr("192.0.2.1")),
         error(5, ipv4_target(inet_addr("192.0.2.1"))), 5},
        {"IPv4 error quoting the mapped address", ipv4_target(inet_addr("192.0.2.1")),
         error(5, ipv6("::ffff:192.0.2.1")), std::nullopt},
        {"IPv4 reply naming an IPv6 entry", ipv4_target(inet_addr("192.0.2.1")), reply_to(6),
         std::nullopt},
        {"an unlisted source", ipv6("fd00::2"), error(0, ipv6("fd00::2")), std::nullopt},
        {"the unspecified address", ipv6("::"), error(0, ipv6("::")), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answered_entry(targets, targets.count, c.source, c.kind), c.entry) << c.name;

    mark_answered(targets.entries[0]);
    EXPECT_EQ(answered_entry(targets, targets.count, ipv6("fd00::1"), reply_to(0)), std::nullopt);
    EXPECT_EQ(answered_entry(targets, targets.count, ipv6("fd00::1"), reply_to(4)), 4u);
    EXPECT_FALSE(is_listed(targets, ipv6("::")));
}

TEST(SourceAddressIpv6, OnlyALinkLocalSourceKeepsItsZone)
{
    struct source_case {
        const char* address;
        std::uint32_t scope;
        std::uint32_t zone;
    };
    const source_case cases[] = {
        {"fe80::1", 3, 3}, {"ff02::1", 3, 3}, {"fd00::1", 3, 0}, {"fd00::1", 0, 0}, {"::1", 1, 0},
    };
    for (const auto& c : cases) {
        sockaddr_in6 from{};
        from.sin6_family = AF_INET6;
        inet_pton(AF_INET6, c.address, &from.sin6_addr);
        from.sin6_scope_id = c.scope;
        sockaddr_storage stored{};
        std::memcpy(&stored, &from, sizeof from);
        EXPECT_EQ(IPV6_FAMILY.source_address(stored).zone, c.zone) << c.address;
    }
}

TEST(FormatResultLineIpv6, StandardTextWithZone)
{
    target_address zoned = ipv6("fe80::1", 2);
    zoned.zone_name = {"eth0"};
    target_address longest = ipv6("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", 9);
    longest.zone_name = {"abcdefghijklmno"};
    struct line_case {
        target_address address;
        std::uint32_t microseconds;
        std::string line;
    };
    const line_case cases[] = {
        {ipv6("FD00:0:0:0::1"), 842, "fd00::1 842\n"},
        {ipv6("2001:db8:0:0:1:0:0:1"), 0, "2001:db8::1:0:0:1 0\n"},
        {ipv6("::1"), 17, "::1 17\n"},
        {zoned, 1000, "fe80::1%eth0 1000\n"},
        {longest, 4294967295u,
         "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff%abcdefghijklmno 4294967295\n"},
    };
    for (const auto& c : cases) {
        std::array<char, RESULT_LINE_SIZE> line;
        const std::size_t length = format_result_line(line, c.address, c.microseconds);
        EXPECT_EQ(std::string(line.data(), length), c.line);
    }
}

} // namespace
