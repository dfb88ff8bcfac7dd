// The kernel filter against the command's own check: the filter program is
// run in user space by libpcap's interpreter over a table of datagrams, and
// must pass exactly what read_reply takes, where answers_from allows it
// from its source, from a source that is_listed names. The ICMP checksum is
// the command's alone to check: a classic filter has no loop to sum with.
#include "prober/reply_filter.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "prober/reply.h"
#include "prober/socket_filter.h"
#include "support/datagram.h"
#include "support/filter_check.h"

namespace {

constexpr std::uint16_t OUR_IDENTIFIER = 0x2345;
constexpr run_identity OURS{OUR_IDENTIFIER, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

target_list list_of(const std::vector<const char*>& addresses)
{
    target_list targets{};
    for (const char* text : addresses)
        targets.entries[targets.count++] = ipv4_target(inet_addr(text));
    return targets;
}

// 200 addresses from 198.18.1.0, `apart` from one to the next: one block
// when 1, the longest program when more, since no two are neighbours.
target_list full_list(std::uint32_t apart = 1)
{
    target_list targets{};
    for (std::size_t i = 0; i < MAX_TARGETS; ++i)
        targets.entries[targets.count++] =
            ipv4_target(htonl(0xC6120100u + apart * static_cast<std::uint32_t>(i)));
    return targets;
}

struct datagram_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

const in_addr_t ANOTHER_HOST = inet_addr("198.51.100.99");

// Errors from source about requests, ours and others', to it and elsewhere.
using add_case = std::function<void(const std::string&, std::vector<std::uint8_t>)>;

void add_error_cases(const add_case& add, in_addr_t source)
{
    const run_identity twin = with_token_byte_changed(OURS, 6);
    const auto ours = quoted_ipv4_request(OURS, 7, source);
    for (int type : {3, 4, 5, 11, 12, 9, 10, 13, 17, 18, 1, 40})
        add("type " + std::to_string(type) + " about our request",
            ipv4_datagram(5, icmp_error(static_cast<std::uint8_t>(type), 1, ours), source));
    add("about our request after IP options", ipv4_datagram(15, icmp_error(3, 1, ours), source));
    add("about our request behind quoted options",
        ipv4_datagram(5, icmp_error(11, 0, quoted_ipv4_request(OURS, 7, source, 64, 1, 15)),
                      source));
    add("quoted header below its minimum",
        ipv4_datagram(5, icmp_error(11, 0, quoted_ipv4_request(OURS, 7, source, 64, 1, 4)),
                      source));
    add("about a request to another host",
        ipv4_datagram(5, icmp_error(3, 1, quoted_ipv4_request(OURS, 7, ANOTHER_HOST)), source));
    add("about UDP",
        ipv4_datagram(5, icmp_error(3, 3, quoted_ipv4_request(OURS, 7, source, 64, IPPROTO_UDP)),
                      source));
    add("about another identifier's request",
        ipv4_datagram(5, icmp_error(3, 1, quoted_ipv4_request({0x4523, OURS.token}, 7, source)),
                      source));
    add("about a twin's request",
        ipv4_datagram(5, icmp_error(3, 1, quoted_ipv4_request(twin, 7, source)), source));
    for (std::size_t size : {0, 7, 8, 12, 15, 16})
        add("about a twin's request quoted to byte " + std::to_string(size),
            ipv4_datagram(5, icmp_error(3, 1, quoted_ipv4_request(twin, 7, source, size)), source));
    add("about our request quoted to byte 8",
        ipv4_datagram(5, icmp_error(3, 1, quoted_ipv4_request(OURS, 7, source, 8)), source));
    for (std::uint8_t length : {4, 5, 6, 7, 8, 9, 200})
        for (int type : {3, 5})
            add("type " + std::to_string(type) + " about a twin's request, length field " +
                    std::to_string(length),
                ipv4_datagram(5,
                              icmp_error(static_cast<std::uint8_t>(type), 1,
                                         quoted_ipv4_request(twin, 7, source), length),
                              source));
    add("about our echo reply", [&] {
        auto quote = ours;
        quote[20] = ICMP_ECHO_REPLY_TYPE;
        return ipv4_datagram(5, icmp_error(3, 1, quote), source);
    }());
}

std::vector<datagram_case> datagram_cases()
{
    std::vector<datagram_case> cases;
    const char* sources[] = {"192.0.2.1",    "198.51.100.7", "203.0.113.5", "0.0.0.0",
                             "198.18.1.200", "198.18.1.199", "198.18.1.0"};
    for (const char* text : sources) {
        const in_addr_t source = inet_addr(text);
        const std::string from = std::string(" from ") + text;
        auto add = [&](const std::string& name, std::vector<std::uint8_t> bytes) {
            cases.push_back({name + from, std::move(bytes)});
        };
        add("own reply", ipv4_datagram(5, echo_reply(OURS, 7), source));
        add("own reply, header and token alone", ipv4_datagram(5, echo_reply(OURS, 0, 16), source));
        add("own reply cut before the token", ipv4_datagram(5, echo_reply(OURS, 0, 8), source));
        add("own reply cut inside the token", ipv4_datagram(5, echo_reply(OURS, 0, 12), source));
        for (std::size_t byte = 0; byte < TOKEN_SIZE; ++byte)
            add("twin's reply, token byte " + std::to_string(byte) + " its own",
                ipv4_datagram(5, echo_reply(with_token_byte_changed(OURS, byte)), source));
        add("foreign identifier with our token",
            ipv4_datagram(5, echo_reply({0x4523, OURS.token}), source));
        add("foreign reply", ipv4_datagram(5, icmp_message(0, 0x4523), source));
        add("own request", ipv4_datagram(5, icmp_message(8, OUR_IDENTIFIER), source));
        add("foreign request", ipv4_datagram(5, icmp_message(8, 0x7777), source));
        add("unreachable that quotes nothing", ipv4_datagram(5, icmp_message(3, 0), source));
        add("time exceeded that quotes nothing", ipv4_datagram(5, icmp_message(11, 0), source));
        add_error_cases(add, source);
        add("timestamp request", ipv4_datagram(5, icmp_message(13, 0, 20), source));
        add("ICMP header cut short", ipv4_datagram(5, icmp_message(0, OUR_IDENTIFIER, 7), source));
        add("IP header only", ipv4_datagram(5, {}, source));
        add("own reply after IP options", ipv4_datagram(15, echo_reply(OURS), source));
        add("twin's reply after IP options",
            ipv4_datagram(15, echo_reply(with_token_byte_changed(OURS, 7)), source));
        add("foreign reply after IP options", ipv4_datagram(6, icmp_message(0, 1), source));
        add("bare unreachable after IP options", ipv4_datagram(15, icmp_message(3, 0), source));
        add("options cut the ICMP short", ipv4_datagram(15, icmp_message(3, 0, 4), source));
        add("header length below minimum", ipv4_datagram(4, icmp_message(3, 0, 20), source));
    }
    cases.push_back({"empty", {}});
    cases.push_back({"one byte", {0x45}});
    cases.push_back({"header length beyond datagram", std::vector<std::uint8_t>(30, 0)});
    cases.back().bytes[0] = 0x4F;
    return cases;
}

TEST(ReplyFilter, AgreesWithTheReplyCheck)
{
    struct list_case {
        const char* name;
        target_list targets;
    };
    target_list answered = list_of({"192.0.2.1", "198.51.100.7"});
    mark_answered(answered.entries[0]);
    const list_case lists[] = {
        {"empty list", list_of({})},
        {"two listed", list_of({"192.0.2.1", "198.51.100.7"})},
        {"listed twice", list_of({"192.0.2.1", "192.0.2.1"})},
        {"0.0.0.0 listed", list_of({"0.0.0.0", "203.0.113.5"})},
        {"an answered entry", answered},
        {"200 listed, one block", full_list()},
        {"200 listed, none beside another", full_list(2)},
        {"blocks, one listed twice, and one alone",
         list_of({"198.51.100.9", "192.0.2.3", "192.0.2.1", "198.51.100.7", "192.0.2.2",
                  "192.0.2.2", "203.0.113.5", "198.51.100.8"})},
    };
    const auto datagrams = datagram_cases();
    for (const auto& list : lists) {
        const reply_filter narrowed = listed_source_filter(list.targets, OURS);
        for (const auto& d : datagrams)
            EXPECT_EQ(filter_passes(narrowed, d.bytes),
                      taken_once_all_sent(list.targets, OURS, d.bytes))
                << list.name << ": " << d.name;
    }
    const reply_filter any = any_source_filter(OURS);
    for (const auto& d : datagrams)
        EXPECT_EQ(filter_passes(any, d.bytes), taken_from_any_source(OURS, d.bytes))
            << "any source: " << d.name;
}

TEST(ReplyFilter, LeavesTheChecksumToTheCommand)
{
    const target_list targets = list_of({"192.0.2.1"});
    const auto good = ipv4_datagram(5, echo_reply(OURS, 0), inet_addr("192.0.2.1"));
    const auto damaged = with_bit_flipped(good, 20 + ICMP_CHECKSUM_OFFSET);
    const reply_filter filter = listed_source_filter(targets, OURS);
    EXPECT_TRUE(filter_passes(filter, good));
    EXPECT_TRUE(taken_once_all_sent(targets, OURS, good));
    EXPECT_TRUE(filter_passes(filter, damaged));
    EXPECT_FALSE(taken_once_all_sent(targets, OURS, damaged));
}

TEST(ReplyFilter, FullListReachesItsLastEntry)
{
    // The furthest jumps of the longest program: the last of 200 sources
    // passes, one past it does not.
    const target_list targets = full_list(2);
    const reply_filter filter = listed_source_filter(targets, OURS);
    EXPECT_EQ(filter.length, MAX_IPV4_FILTER_LENGTH);
    const auto reply = echo_reply(OURS, MAX_TARGETS - 1);
    EXPECT_TRUE(
        filter_passes(filter, ipv4_datagram(5, reply, targets.entries[MAX_TARGETS - 1].ipv4)));
    EXPECT_TRUE(filter_passes(filter, ipv4_datagram(15, reply, targets.entries[0].ipv4)));
    const in_addr_t one_past = htonl(ntohl(targets.entries[MAX_TARGETS - 1].ipv4) + 1);
    EXPECT_FALSE(filter_passes(filter, ipv4_datagram(5, reply, one_past)));
}

// Each run of neighbouring addresses is one range, and a range passes its
// two ends and nothing just outside them, in whatever order the list names
// them.
TEST(ReplyFilter, BlocksOfTheListAreRanges)
{
    struct block_case {
        const char* name;
        target_list targets;
        std::size_t sources_tested; // the length of the program's source part
        std::vector<const char*> passed, dropped;
    };
    target_list with_answered = list_of({"192.0.2.1", "192.0.2.2", "192.0.2.3"});
    mark_answered(with_answered.entries[1]);
    const block_case cases[] = {
        {"a block of 200",
         full_list(),
         3,
         {"198.18.1.0", "198.18.1.100", "198.18.1.199"},
         {"198.18.0.255", "198.18.1.200"}},
        {"a block given backwards, with one listed twice",
         list_of({"192.0.2.9", "192.0.2.8", "192.0.2.8", "192.0.2.7"}),
         3,
         {"192.0.2.7", "192.0.2.8", "192.0.2.9"},
         {"192.0.2.6", "192.0.2.10"}},
        {"two blocks and one alone between",
         list_of({"192.0.2.1", "192.0.2.2", "192.0.2.5", "192.0.2.8", "192.0.2.9"}),
         8,
         {"192.0.2.1", "192.0.2.2", "192.0.2.5", "192.0.2.8", "192.0.2.9"},
         {"192.0.2.0", "192.0.2.3", "192.0.2.4", "192.0.2.6", "192.0.2.7", "192.0.2.10"}},
        {"an answered entry splits its block",
         with_answered,
         4,
         {"192.0.2.1", "192.0.2.3"},
         {"192.0.2.2", "192.0.2.4"}},
        {"the highest address",
         list_of({"255.255.255.254", "255.255.255.255"}),
         3,
         {"255.255.255.254", "255.255.255.255"},
         {"255.255.255.253", "0.0.0.0"}},
    };
    for (const auto& c : cases) {
        const reply_filter filter = listed_source_filter(c.targets, OURS);
        EXPECT_EQ(filter.length, FILTER_HEADER_LENGTH + 1 + c.sources_tested + 1) << c.name;
        for (const auto& [sources, expected] : {std::pair{c.passed, true}, {c.dropped, false}})
            for (const char* source : sources) {
                const auto reply = ipv4_datagram(5, echo_reply(OURS, 0), inet_addr(source));
                EXPECT_EQ(filter_passes(filter, reply), expected) << c.name << ": " << source;
                EXPECT_EQ(taken_once_all_sent(c.targets, OURS, reply), expected)
                    << c.name << ": " << source << " by the check in user space";
            }
    }
}

TEST(ReplyFilter, EveryDatagramFilterReturnsItsVerdict)
{
    const auto reply = ipv4_datagram(5, echo_reply(OURS, 0), inet_addr("192.0.2.1"));
    const std::vector<std::uint8_t> stray(30, 0);
    for (const auto& bytes : {reply, stray}) {
        EXPECT_FALSE(filter_passes(every_datagram_filter(FILTER_DROP), bytes));
        EXPECT_TRUE(filter_passes(every_datagram_filter(FILTER_PASS), bytes));
    }
}

TEST(ReplyFilter, IdentityMatchesItsBytesOnTheWire)
{
    const run_token tokens[] = {{},
                                {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                {1, 2, 3, 4, 5, 6, 7, 8},
                                {0x80, 0, 0, 0x01, 0xFE, 0, 0, 0x7F}};
    for (std::uint16_t identifier : {0x0000, 0x0001, 0x2345, 0x4523, 0xFF00, 0xFFFF}) {
        for (const run_token& token : tokens) {
            const run_identity identity{identifier, token};
            const reply_filter filter = any_source_filter(identity);
            EXPECT_TRUE(filter_passes(filter, ipv4_datagram(5, echo_reply(identity))))
                << identifier;
            const auto other = static_cast<std::uint16_t>(identifier ^ 0x0100);
            EXPECT_FALSE(filter_passes(filter, ipv4_datagram(5, echo_reply({other, token}))))
                << identifier;
            for (std::size_t byte = 0; byte < TOKEN_SIZE; ++byte)
                EXPECT_FALSE(
                    filter_passes(filter,
                                  ipv4_datagram(5, echo_reply(
                                                       with_token_byte_changed(identity, byte)))))
                    << identifier << " token byte " << byte;
        }
    }
}

TEST(ReplyFilter, KernelTakesTheLongestProgram)
{
    const int socket = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (socket < 0)
        GTEST_SKIP() << "no raw socket: " << std::strerror(errno);
    const bool first = attach_socket_filter(socket, any_source_filter(OURS));
    const bool narrowed = attach_socket_filter(socket, listed_source_filter(full_list(2), OURS));
    close(socket);
#ifdef ECHOSWEEP_LINUX_PIECES
    EXPECT_TRUE(first);
    EXPECT_TRUE(narrowed);
#else
    EXPECT_FALSE(first);
    EXPECT_FALSE(narrowed);
#endif
}

} // namespace
