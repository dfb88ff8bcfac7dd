// The ICMPv6 socket filter must pass exactly what read_reply_ipv6 takes
// from a source that is_listed_by_fold names. Linux hands such a filter the ICMPv6
// message alone, and it reads the source from the IPv6 header behind it at
// an offset of the kernel's own, which libpcap's interpreter does not know:
// libpcap runs the message checks, and the real kernel the whole filter,
// on datagrams sent over the loopback of a network namespace of the test's
// own.
#include "prober/reply_filter.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "prober/echo_request.h"
#include "prober/reply.h"
#include "prober/socket_filter.h"
#include "support/datagram.h"
#include "support/filter_check.h"

namespace {

constexpr run_identity OURS{0x2345, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};

in6_addr address_of(const char* text)
{
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1) << text;
    return address;
}

struct message_case {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Errors from source about requests, ours and others', to it and elsewhere.
void add_error_cases(std::vector<message_case>& cases, const in6_addr& source)
{
    const run_identity twin = with_token_byte_changed(OURS, 6);
    const auto ours = quoted_ipv6_request(OURS, 7, source);
    auto add = [&](const std::string& name, std::vector<std::uint8_t> bytes) {
        cases.push_back({name, std::move(bytes)});
    };
    for (int type : {1, 2, 3, 4, 100, 127, 0, 128, 129, 133, 200})
        add("type " + std::to_string(type) + " about our request",
            icmp_error(static_cast<std::uint8_t>(type), 0, ours, 0, 4));
    add("about a request to another host",
        icmp_error(1, 0, quoted_ipv6_request(OURS, 7, address_of("fd00:99::9")), 0, 4));
    add("about UDP", icmp_error(1, 4, quoted_ipv6_request(OURS, 7, source, 64, IPPROTO_UDP), 0, 4));
    add("about another identifier's request",
        icmp_error(1, 0, quoted_ipv6_request({0x4523, OURS.token}, 7, source), 0, 4));
    add("about a twin's request", icmp_error(3, 0, quoted_ipv6_request(twin, 7, source), 0, 4));
    for (std::size_t size : {0, 7, 8, 12, 15, 16})
        add("about a twin's request quoted to byte " + std::to_string(size),
            icmp_error(1, 0, quoted_ipv6_request(twin, 7, source, size), 0, 4));
    add("about our request quoted to byte 8",
        icmp_error(1, 0, quoted_ipv6_request(OURS, 7, source, 8), 0, 4));
    for (std::uint8_t length : {4, 5, 6, 7, 8, 200})
        for (int type : {1, 3, 4})
            add("type " + std::to_string(type) + " about a twin's request, length field " +
                    std::to_string(length),
                icmp_error(static_cast<std::uint8_t>(type), 0, quoted_ipv6_request(twin, 7, source),
                           length, 4));
    add("about our echo reply", [&] {
        auto quote = ours;
        quote[40] = ICMP6_ECHO_REPLY_TYPE;
        return icmp_error(1, 0, quote, 0, 4);
    }());
}

// The messages of the tables, as they come from source.
std::vector<message_case> message_cases(const in6_addr& source)
{
    std::vector<message_case> cases = {
        {"own reply", echo6_reply(OURS, 7)},
        {"own reply, header and token alone", echo6_reply(OURS, 0, 16)},
        {"own reply cut before the token", echo6_reply(OURS, 0, 8)},
        {"own reply cut inside the token", echo6_reply(OURS, 0, 12)},
        {"foreign identifier with our token", echo6_reply({0x4523, OURS.token})},
        {"foreign reply", icmp_message(129, 0x4523)},
        {"own request", icmp_message(128, OURS.identifier)},
        {"ICMPv6 header cut short", icmp_message(1, 0, 7)},
        {"type 0", icmp_message(0, 0, 8)},
    };
    for (std::size_t byte = 0; byte < TOKEN_SIZE; ++byte)
        cases.push_back({"twin's reply, token byte " + std::to_string(byte) + " its own",
                         echo6_reply(with_token_byte_changed(OURS, byte))});
    for (int type : {1, 2, 3, 4, 127})
        cases.push_back({"error type " + std::to_string(type) + " that quotes nothing",
                         icmp_message(static_cast<std::uint8_t>(type), 0, 48)});
    for (int type : {130, 131, 133, 135, 136, 143, 200, 255})
        cases.push_back({"informational type " + std::to_string(type),
                         icmp_message(static_cast<std::uint8_t>(type), OURS.identifier, 24)});
    add_error_cases(cases, source);
    return cases;
}

target_list list_of(const std::vector<target_address>& entries)
{
    target_list targets{};
    for (const target_address& entry : entries)
        targets.entries[targets.count++] = entry;
    return targets;
}

struct list_case {
    const char* name;
    target_list targets;
};

// fd00:76:: folds as fd00:77::1 does, and passes where that is listed.
const char* const SOURCES[] = {"fd00:77::1",     "fd00:77::2", "fe80::1",      "fd00:77::99",
                               "fd00:77:0:1::1", "fd01:77::1", "fd00:77::1:1", "fd00:76::"};

std::vector<list_case> list_cases()
{
    const std::uint32_t loopback = 1; // lo is the first interface of every namespace
    target_list answered =
        list_of({ipv6_target(address_of("fd00:77::1")), ipv6_target(address_of("fd00:77::2"))});
    mark_answered(answered.entries[0]);
    std::vector<target_address> full(MAX_TARGETS - 1, ipv6_target(address_of("fd00:77::5")));
    full.push_back(ipv6_target(address_of("fd00:77::1")));
    std::vector<target_address> block;
    for (std::uint8_t i = 1; i <= MAX_TARGETS; ++i) {
        in6_addr address = address_of("fd00:77::");
        address.s6_addr[15] = i;
        block.push_back(ipv6_target(address));
    }
    return {
        {"empty list", list_of({})},
        {"two listed",
         list_of({ipv6_target(address_of("fd00:77::1")), ipv6_target(address_of("fd00:77::2"))})},
        {"link-local with its zone", list_of({ipv6_target(address_of("fe80::1"), loopback)})},
        {"an answered entry", answered},
        {"beside IPv4 entries",
         list_of({ipv4_target(inet_addr("192.0.2.1")), ipv6_target(address_of("fd00:77::2")),
                  ipv4_target(inet_addr("198.51.100.7"))})},
        {"200 listed, the source last", list_of(full)},
        {"a block of 200, fd00:77::1 on", list_of(block)},
    };
}

TEST(ReplyFilterIpv6, AgreesWithTheReplyCheck)
{
    const reply_filter any = any_source_filter_ipv6(OURS);
    EXPECT_EQ(any.length, IPV6_FILTER_HEADER_LENGTH + 1);
    const auto lists = list_cases();
    for (const char* text : SOURCES) {
        const in6_addr source = address_of(text);
        const auto messages = message_cases(source);
        for (const auto& m : messages)
            EXPECT_EQ(filter_passes_ipv6(any, m.bytes, source),
                      taken_from_any_source_ipv6(OURS, m.bytes, source))
                << "any source: " << m.name << " from " << text;
        for (const auto& list : lists) {
            const reply_filter narrowed = listed_source_filter_ipv6(list.targets, OURS);
            for (const auto& m : messages)
                EXPECT_EQ(filter_passes_ipv6(narrowed, m.bytes, source),
                          taken_once_all_sent_ipv6(list.targets, OURS, m.bytes, source))
                    << list.name << ": " << m.name << " from " << text;
        }
    }
}

TEST(ReplyFilterIpv6, FoldTakesEveryListedSourceAndTheCheckTellsTheRestApart)
{
    target_list targets{};
    for (const char* text : {"fd00:77::1", "fe80::1", "fd00:18:1::c8"})
        targets.entries[targets.count++] = ipv6_target(address_of(text));
    for (std::size_t i = 0; i < targets.count; ++i)
        EXPECT_TRUE(is_listed_by_fold(targets, targets.entries[i].ipv6)) << i;
    // The common forms of unlisted neighbours fold apart from listed ones.
    for (const char* text : {"fd00:77::2", "fd00:78::1", "fe80::2", "fd00:18:2::c8", "::"})
        EXPECT_FALSE(is_listed_by_fold(targets, address_of(text))) << text;
    // One that folds alike passes the filter but answers no entry.
    const in6_addr twin = address_of("fd00:76::");
    ASSERT_TRUE(is_listed_by_fold(targets, twin));
    EXPECT_EQ(answered_entry(targets, targets.count, ipv6_target(twin),
                             error_kind(0, ipv6_target(twin))),
              std::nullopt);
    mark_answered(targets.entries[0]);
    EXPECT_FALSE(is_listed_by_fold(targets, address_of("fd00:77::1")));
}

TEST(ReplyFilterIpv6, FullListIsTheLongestProgram)
{
    // fd00:77::1, ::3, ::5 and on fold to even numbers, no two neighbours.
    target_list targets{};
    for (std::size_t i = 0; i < MAX_TARGETS; ++i) {
        in6_addr address = address_of("fd00:77::1");
        address.s6_addr[15] = static_cast<std::uint8_t>(2 * i + 1);
        address.s6_addr[14] = static_cast<std::uint8_t>((2 * i + 1) >> 8);
        targets.entries[targets.count++] = ipv6_target(address);
    }
    EXPECT_EQ(listed_source_filter_ipv6(targets, OURS).length, MAX_IPV6_FILTER_LENGTH);
    targets.entries[3] = ipv4_target(inet_addr("192.0.2.1"));
    mark_answered(targets.entries[4]);
    EXPECT_EQ(listed_source_filter_ipv6(targets, OURS).length, MAX_IPV6_FILTER_LENGTH - 4)
        << "an IPv4 or an answered entry takes no place";
}

#ifdef ECHOSWEEP_LINUX_PIECES

// The ICMPv6 checksum, over the pseudo-header and the message.
std::vector<std::uint8_t> ipv6_packet(const in6_addr& source, const in6_addr& destination,
                                      std::vector<std::uint8_t> icmp)
{
    std::vector<std::uint8_t> pseudo(40 + icmp.size(), 0);
    std::memcpy(&pseudo[0], &source, 16);
    std::memcpy(&pseudo[16], &destination, 16);
    const auto length = htonl(static_cast<std::uint32_t>(icmp.size()));
    std::memcpy(&pseudo[32], &length, 4);
    pseudo[39] = IPPROTO_ICMPV6;
    if (icmp.size() >= 4) {
        icmp[2] = icmp[3] = 0;
        std::copy(icmp.begin(), icmp.end(), pseudo.begin() + 40);
        const std::uint16_t sum = internet_checksum(pseudo);
        std::memcpy(&icmp[2], &sum, 2);
    }
    std::vector<std::uint8_t> packet(40 + icmp.size(), 0);
    packet[0] = 0x60;
    const auto payload = htons(static_cast<std::uint16_t>(icmp.size()));
    std::memcpy(&packet[4], &payload, 2);
    packet[6] = IPPROTO_ICMPV6;
    packet[7] = 64;
    std::memcpy(&packet[8], &source, 16);
    std::memcpy(&packet[24], &destination, 16);
    std::copy(icmp.begin(), icmp.end(), packet.begin() + 40);
    return packet;
}

bool wait_readable(int socket, int milliseconds)
{
    pollfd readable{socket, POLLIN, 0};
    return poll(&readable, 1, milliseconds) == 1;
}

void drain(int socket)
{
    std::array<std::uint8_t, 512> bytes;
    while (recv(socket, bytes.data(), bytes.size(), MSG_DONTWAIT) >= 0) {
    }
}

struct verdict {
    std::string name;
    bool delivered; // the unfiltered socket got it
    bool passed;    // the filtered one did
    bool expected;  // what the check in user space takes
};

// Runs in a thread of its own, which alone enters a new network namespace.
std::vector<verdict> run_in_kernel(const std::vector<list_case>& lists, std::string& failure)
{
    std::vector<verdict> verdicts;
    if (unshare(CLONE_NEWNET) != 0) {
        failure = std::string("unshare: ") + std::strerror(errno);
        return verdicts;
    }
    if (std::system("ip link set lo up") != 0) {
        failure = "ip link set lo up failed";
        return verdicts;
    }
    const int filtered = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    const int plain = socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6);
    const int sender = socket(AF_INET6, SOCK_RAW, IPPROTO_RAW);
    if (filtered < 0 || plain < 0 || sender < 0) {
        failure = std::string("socket: ") + std::strerror(errno);
        return verdicts;
    }
    const in6_addr destination = address_of("::1");
    for (const auto& list : lists) {
        if (!attach_socket_filter(filtered, listed_source_filter_ipv6(list.targets, OURS))) {
            failure = std::string("the kernel refused the filter for ") + list.name;
            break;
        }
        for (const char* text : SOURCES) {
            const in6_addr source = address_of(text);
            for (const auto& m : message_cases(source)) {
                drain(filtered);
                drain(plain);
                const auto packet = ipv6_packet(source, destination, m.bytes);
                sockaddr_in6 to{};
                to.sin6_family = AF_INET6;
                to.sin6_addr = destination;
                sendto(sender, packet.data(), packet.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
                // Both sockets take their copy in the same pass of the kernel.
                const bool delivered = wait_readable(plain, 500);
                const bool passed = wait_readable(filtered, 0);
                const bool expected = taken_once_all_sent_ipv6(list.targets, OURS, m.bytes, source);
                verdicts.push_back({std::string(list.name) + ": " + m.name + " from " + text,
                                    delivered, passed, expected});
            }
        }
    }
    close(filtered);
    close(plain);
    close(sender);
    return verdicts;
}

TEST(ReplyFilterIpv6, AgreesWithTheReplyCheckInTheKernel)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace and raw sockets";
    const std::vector<list_case> lists = list_cases();
    std::string failure;
    std::vector<verdict> verdicts;
    std::thread worker([&] { verdicts = run_in_kernel(lists, failure); });
    worker.join();
    // A package builder may be root and still make no namespace.
    if (failure.rfind("unshare: ", 0) == 0)
        GTEST_SKIP() << "no network namespace here: " << failure;
    ASSERT_EQ(failure, "");
    ASSERT_FALSE(verdicts.empty());
    for (const auto& v : verdicts) {
        ASSERT_TRUE(v.delivered) << v.name << ": never reached the unfiltered socket";
        EXPECT_EQ(v.passed, v.expected) << v.name;
    }
}

#endif

} // namespace
