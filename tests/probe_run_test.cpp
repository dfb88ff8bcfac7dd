// The whole command on the test network: real sockets, the real kernel's
// replies, and the test responder for what a kernel would not send.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command/system_call_table.h"
#include "command/target_list.h"
#include "prober/echo_request.h"
#include "prober/reply_filter.h"
#include "failing_call.h"
#include "support/child_process.h"
#include "support/command_under_test.h"
#include "support/output_counter.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

constexpr double TIMEOUT = SWEEP_TIMEOUT;

spawn_options command_in(const std::string& network_namespace)
{
    return command_options(command_path(), network_namespace);
}

sweep run_sweep(const std::vector<std::string>& targets)
{
    return run_sweep(targets, command_in(test_namespace('c')));
}

enum class ending { early, at_deadline };

struct scenario {
    const char* name;
    std::vector<std::string> responder; // its flags; none: no responder
    std::vector<std::string> targets;
    std::vector<std::string> answering;
    ending ends;
};

// Each sweep with the responder of that family where the case has one.
void run_scenarios(std::span<const scenario> scenarios, responder_family family)
{
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<responder_process> responder;
        if (!s.responder.empty())
            responder = std::make_unique<responder_process>(s.responder, family);
        const sweep result = run_sweep(s.targets);
        EXPECT_EQ(sorted(result.order), sorted(s.answering));
        if (s.ends == ending::early) {
            EXPECT_LT(result.process.seconds, 2.0);
        } else {
            EXPECT_GE(result.process.seconds, 2.95);
            EXPECT_LT(result.process.seconds, 3.5);
        }
    }
}

TEST(ProbeRun, Scenarios)
{
    const std::vector<std::string> all_200 = address_range("198.18.1", 1, 200);
    const scenario scenarios[] = {
        {"every host answers",
         {},
         address_range("198.18.1", 1, 5),
         address_range("198.18.1", 1, 5),
         ending::early},
        {"no host answers", {}, address_range("198.18.2", 1, 3), {}, ending::at_deadline},
        {"a mix",
         {},
         {"198.18.1.1", "198.18.2.1", "198.18.1.2", "198.18.2.2"},
         {"198.18.1.1", "198.18.1.2"},
         ending::at_deadline},
        {"listed twice",
         {},
         {"198.18.1.3", "198.18.1.3"},
         {"198.18.1.3", "198.18.1.3"},
         ending::early},
        {"loopback and own address",
         {},
         {"127.0.0.1", "198.18.0.1"},
         {"127.0.0.1", "198.18.0.1"},
         ending::early},
        {"200 answering targets", {}, all_200, all_200, ending::early},
        // No route (ENETUNREACH) and a broadcast address (EACCES): those
        // requests never leave, and nothing is waited for them.
        {"requests that cannot be sent",
         {},
         {"10.255.0.1", "198.18.1.6", "198.18.0.255"},
         {"198.18.1.6"},
         ending::early},
        {"answers from unlisted addresses",
         {"--mode", "unlisted"},
         {"198.18.4.1", "198.18.1.1"},
         {"198.18.1.1"},
         ending::at_deadline},
        {"second datagram from an answered host",
         {"--mode", "twice"},
         {"198.18.4.1", "198.18.4.2"},
         {"198.18.4.1", "198.18.4.2"},
         ending::early},
        {"echo request from a listed host",
         {"--mode", "request"},
         {"198.18.4.1"},
         {},
         ending::at_deadline},
        {"echo reply with a foreign identifier",
         {"--mode", "foreign-id"},
         {"198.18.4.1"},
         {},
         ending::at_deadline},
        {"echo reply with our identifier and altered data",
         {"--mode", "altered-data"},
         {"198.18.4.1"},
         {},
         ending::at_deadline},
        // The raw socket gets its copy before the kernel checks the sum.
        {"echo reply with a checksum one bit wrong",
         {"--mode", "damaged"},
         {"198.18.4.1", "198.18.1.1"},
         {"198.18.1.1"},
         ending::at_deadline},
        {"flood of unrelated ICMP",
         {"--flood", "5"},
         {"198.18.2.1", "198.18.1.4"},
         {"198.18.1.4"},
         ending::at_deadline},
        {"flood of foreign replies and pings from a listed host",
         {"--mode", "silent", "--flood", "5", "--flood-from", "198.18.4.2"},
         {"198.18.4.2", "198.18.1.4"},
         {"198.18.1.4"},
         ending::at_deadline},
        {"ICMP cut short of its header",
         {"--mode", "short"},
         {"198.18.4.1"},
         {},
         ending::at_deadline},
        {"reply after IP options",
         {"--header-words", "15"},
         {"198.18.4.1"},
         {"198.18.4.1"},
         ending::early},
        {"foreign reply after IP options",
         {"--mode", "foreign-id", "--header-words", "15"},
         {"198.18.4.1"},
         {},
         ending::at_deadline},
        {"an IPv4-mapped address, probed and written as IPv4",
         {},
         {"::ffff:198.18.1.1"},
         {"198.18.1.1"},
         ending::early},
        // No reply ever comes from 0.0.0.0 or ::: nothing is waited for them.
        {"the unspecified addresses",
         {},
         {"0.0.0.0", "::", "198.18.1.7"},
         {"198.18.1.7"},
         ending::early},
        // An error answers only the request it quotes.
        {"an error about our request",
         {"--error", "own"},
         {"198.18.4.42", "198.18.1.2"},
         {"198.18.4.42", "198.18.1.2"},
         ending::early},
        {"an error about UDP", {"--error", "udp"}, {"198.18.4.43"}, {}, ending::at_deadline},
        {"an error about another identifier's request",
         {"--error", "foreign-id"},
         {"198.18.4.43"},
         {},
         ending::at_deadline},
        {"an error about another run's request",
         {"--error", "foreign-token"},
         {"198.18.4.43"},
         {},
         ending::at_deadline},
        {"an error about a request to another host",
         {"--error", "other-host"},
         {"198.18.4.43"},
         {},
         ending::at_deadline},
        {"types that report on no datagram, quoting our request",
         {"--error", "own", "--error-type", "9,10,13,14,15,16,17,18"},
         address_range("198.18.4", 50, 57),
         {},
         ending::at_deadline},
        {"listed host pinging before it is probed",
         {"--mode", "silent", "--chatter", "198.18.4.7", "--chatter-type", "8"},
         concat(address_range("198.18.2", 1, 150), {"198.18.4.7"}),
         {},
         ending::at_deadline},
    };
    run_scenarios(scenarios, responder_family::ipv4);
}

TEST(ProbeRun, Ipv6Scenarios)
{
    const auto all_200 = ipv6_address_range("fd00:18:1::", 1, 200);
    const scenario scenarios[] = {
        {"200 answering IPv6 hosts", {}, all_200, all_200, ending::early},
        {"IPv4 and IPv6 in one list",
         {},
         {"198.18.1.1", "fd00:18:1::1", "fd00:18:1::2", "198.18.1.2", "fd00:18:1::3"},
         {"198.18.1.1", "fd00:18:1::1", "fd00:18:1::2", "198.18.1.2", "fd00:18:1::3"},
         ending::early},
        {"silent hosts and the deadline",
         {},
         {"fd00:18:2::1", "fd00:18:1::4", "fd00:18:2::2"},
         {"fd00:18:1::4"},
         ending::at_deadline},
        {"other text forms, written in the standard one",
         {},
         {"FD00:18:1:0:0:0:0:A", "fd00:0018:0001:0000::b", "fd00:18:1::0:0:c"},
         {"fd00:18:1::a", "fd00:18:1::b", "fd00:18:1::c"},
         ending::early},
        {"a link-local address with its zone",
         {},
         {"fe80::2%toh", "fd00:18:1::5"},
         {"fe80::2%toh", "fd00:18:1::5"},
         ending::early},
        {"a link-local address without one, sent where the kernel routes it",
         {},
         {"fe80::2"},
         {"fe80::2"},
         ending::early},
        {"a link-local address on the wrong link",
         {},
         {"fe80::2%tor", "fd00:18:1::5"},
         {"fd00:18:1::5"},
         ending::at_deadline},
        {"listed twice",
         {},
         {"fd00:18:1::6", "fd00:18:1::6"},
         {"fd00:18:1::6", "fd00:18:1::6"},
         ending::early},
        {"loopback and own address",
         {},
         {"::1", "fd00:18::1"},
         {"::1", "fd00:18::1"},
         ending::early},
        // No route (ENETUNREACH): that request never leaves.
        {"requests that cannot be sent",
         {},
         {"fd00:99::1", "fd00:18:1::7"},
         {"fd00:18:1::7"},
         ending::early},
        {"an unlisted router's error is no answer",
         {},
         {"fd00:18:6::1", "fd00:18:1::8"},
         {"fd00:18:1::8"},
         ending::at_deadline},
        {"the responder's replies",
         {"--delay", "5"},
         {"fd00:18:4::1", "fd00:18:4::2"},
         {"fd00:18:4::1", "fd00:18:4::2"},
         ending::early},
        // The kernel checks an ICMPv6 checksum before a raw socket sees it.
        {"echo reply with a checksum one bit wrong",
         {"--mode", "damaged"},
         {"fd00:18:4::1", "fd00:18:1::9"},
         {"fd00:18:1::9"},
         ending::at_deadline},
        {"a listed host sending every informational type but a reply",
         {"--mode", "silent", "--chatter", "fd00:18:4::7", "--chatter-for", "4"},
         concat(ipv6_address_range("fd00:18:2::", 1, 150), {"fd00:18:4::7"}),
         {},
         ending::at_deadline},
    };
    run_scenarios(scenarios, responder_family::ipv6);
}

TEST(ProbeRun, DuplicateEntriesAreTimedFromTheirOwnSends)
{
    responder_process responder({"--delay", "30", "--report-late"});
    const sweep result = run_sweep({"198.18.4.5", "198.18.4.5"});
    ASSERT_EQ(result.times.at("198.18.4.5").size(), 2u);
    const unsigned long late = latest_reply_microseconds(responder, 2);
    for (unsigned long microseconds : result.times.at("198.18.4.5")) {
        EXPECT_GE(microseconds, 30'000u);
        EXPECT_LT(microseconds, 31'000u + late);
    }
}

TEST(ProbeRun, DuplicateEntryWhoseFirstAnswerIsLostIsTimedFromItsOwnSend)
{
    // The second request to 198.18.4.5 leaves after 198 others; its answer,
    // a reply or an error about it, must not be timed from the first
    // request, whose answer never came.
    for (const char* form : {"reply", "error"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> flags = {"--mode", "drop-first", "--report-late"};
        if (form == std::string("error"))
            flags = concat(flags, {"--error", "own"});
        responder_process responder(flags);
        const auto targets =
            concat(concat({"198.18.4.5"}, address_range("198.18.2", 1, 198)), {"198.18.4.5"});
        const sweep result = run_sweep(targets);
        ASSERT_EQ(result.order, std::vector<std::string>{"198.18.4.5"});
        const unsigned long late = latest_reply_microseconds(responder, 1);
        EXPECT_LT(result.times.at("198.18.4.5")[0], 1000u + late)
            << "timed from the first request, 198 sends earlier; the host " << late << " us late";
    }
}

twin_result run_twins(const std::vector<std::string>& targets)
{
    return run_twins(targets, command_in(test_namespace('c')));
}

// A host of each family that the responder of its family answers.
struct family_hosts {
    const char* name;
    responder_family family;
    std::vector<std::string> hosts;
};

TEST(ProbeRun, TwinsWithTheSameIdentifierTakeOnlyTheirOwnReplies)
{
    const family_hosts families[] = {
        {"IPv4", responder_family::ipv4, address_range("198.18.4", 20, 39)},
        {"IPv6", responder_family::ipv6, ipv6_address_range("fd00:18:4::", 0x20, 0x33)},
    };
    for (const auto& [name, family, hosts] : families) {
        SCOPED_TRACE(name);
        {
            // The hosts answer a second late, so that the first sweep's replies
            // come while the second waits for its own.
            SCOPED_TRACE("both answered");
            responder_process responder({"--delay", "1000", "--report-late"}, family);
            const twin_result twins = run_twins(hosts);
            const unsigned long late = latest_reply_microseconds(responder, 2 * hosts.size());
            for (const sweep* result : {&twins.first, &twins.second}) {
                EXPECT_EQ(sorted(result->order), sorted(hosts));
                for (const auto& [host, times] : result->times) {
                    ASSERT_EQ(times.size(), 1u) << host;
                    EXPECT_GE(times[0], 1'000'000u) << host << ": another sweep's reply";
                    EXPECT_LT(times[0], 1'010'000u + late) << host;
                }
            }
        }
        {
            SCOPED_TRACE("only the first answered");
            responder_process responder({"--delay", "1000", "--mode", "first-sweep-only"}, family);
            const twin_result twins = run_twins(hosts);
            EXPECT_EQ(sorted(twins.first.order), sorted(hosts));
            EXPECT_EQ(twins.second.order, std::vector<std::string>{});
        }
    }
}

TEST(ProbeRun, IcmpFromBeforeTheRequestIsNoAnswer)
{
    // A listed host that never answers echo but sends unreachables while the
    // list is still being read: they are queued before its request leaves.
    responder_process responder({"--mode", "silent", "--chatter", "198.18.4.7", "--chatter-type",
                                 "3", "--chatter-for", "0.3"});
    child_process command = spawn_process(command_in(test_namespace('c')));
    usleep(600'000);
    const sweep result = parse_sweep(finish_process(command, "198.18.4.7\n", TIMEOUT));
    EXPECT_EQ(result.order, std::vector<std::string>{});
    EXPECT_GE(result.process.seconds, 2.95);
}

// A rule of the client's own firewall that drops what goes to one address
// on its way out, while it lives: the send fails with EPERM after the
// kernel has built the datagram.
struct outgoing_drop {
    std::string table = "esw_drop_" + std::to_string(getpid());
    bool in_place;

    explicit outgoing_drop(const std::string& address)
    {
        const std::string rules = "add table inet " + table + "\n" + "add chain inet " + table +
                                  " out { type filter hook output priority 0; }\n" +
                                  "add rule inet " + table + " out ip daddr " + address + " drop\n";
        in_place = nft_in(test_namespace('c'), rules) == 0;
    }
    ~outgoing_drop()
    {
        if (in_place)
            nft_in(test_namespace('c'), "delete table inet " + table + "\n");
    }
};

TEST(ProbeRun, RequestDroppedByTheLocalFirewallEndsNothingElse)
{
    if (!have_nftables())
        GTEST_SKIP() << "nft is not installed";
    const outgoing_drop drop("198.18.1.10");
    if (!drop.in_place)
        GTEST_SKIP() << "the kernel took no nftables rule";
    const auto targets = address_range("198.18.1", 10, 61);
    const sweep result = run_sweep(targets);
    EXPECT_EQ(sorted(result.order), sorted(address_range("198.18.1", 11, 61)));
    EXPECT_LT(result.process.seconds, 2.0) << "waited for a request that never left";
}

TEST(ProbeRun, SendRefusedForWantOfRoomIsRetried)
{
    spawn_options options = command_in(test_namespace('c'));
    options.before_exec = [] {
        if (!hold_sends_for_supervisor())
            _exit(77);
    };
    child_process command = spawn_process(options);
    send_input(command, "198.18.1.50\n198.18.1.51\n");
    int failed = 0;
    std::thread supervisor([&] { failed = fail_first_send(command.pid, ENOBUFS, TIMEOUT); });
    const process_result process = finish_process(command, "", TIMEOUT);
    supervisor.join();
    if (process.status == 77)
        GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
    ASSERT_EQ(failed, 1) << "the supervisor failed no send";
    const sweep result = parse_sweep(process);
    EXPECT_EQ(sorted(result.order), (std::vector<std::string>{"198.18.1.50", "198.18.1.51"}));
    EXPECT_LT(result.process.seconds, 2.0);
}

// A reply read before its request's transmit stamp has been taken, as when
// more than a batch of stamps is queued or a driver sends late (here a
// supervisor fails the first read of the error queue, which had the
// stamp), waits for that stamp: it is read before the reply's line is
// written. Where no read of the stamps goes through, the reply is timed
// from the clock read before its send, and still printed.
TEST(ProbeRun, ReplyReadBeforeItsStampWaitsForIt)
{
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "only the Linux pieces take transmit stamps";
#else
    struct stamp_case {
        const char* name;
        std::string host;
        int failed_reads;
        bool stamp_before_line;
    };
    const stamp_case cases[] = {
        {"IPv4, the first read refused", "127.0.0.1", 1, true},
        {"IPv6, the first read refused", "::1", 1, true},
        {"IPv4, every read refused", "127.0.0.1", 1000, false},
        {"IPv6, every read refused", "::1", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spawn_options options = command_options(command_path(), "");
        options.before_exec = [] {
            if (!hold_stamp_reads_for_supervisor())
                _exit(77);
        };
        child_process command = spawn_process(options);
        send_input(command, c.host + "\n");
        std::string calls;
        std::thread supervisor(
            [&] { calls = fail_stamp_reads(command.pid, EAGAIN, c.failed_reads, TIMEOUT); });
        const process_result process = finish_process(command, "", TIMEOUT);
        supervisor.join();
        if (process.status == 77)
            GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
        const sweep result = parse_sweep(process);
        EXPECT_EQ(result.order, std::vector<std::string>{c.host});
        // The prompt, then the refused read, then the result line.
        const std::size_t refused = calls.find('f');
        ASSERT_NE(refused, std::string::npos) << calls;
        const std::size_t line = calls.find('w', refused);
        ASSERT_NE(line, std::string::npos) << calls;
        const std::size_t stamp = calls.find('e', refused);
        if (c.stamp_before_line)
            EXPECT_LT(stamp, line) << calls;
        else
            EXPECT_EQ(stamp, std::string::npos) << calls;
    }
#endif
}

TEST(ProbeRun, DelayedReplyIsTimedWithinAMillisecond)
{
    const family_hosts families[] = {
        {"IPv4", responder_family::ipv4, {"198.18.4.9"}},
        {"IPv6", responder_family::ipv6, {"fd00:18:4::9"}},
    };
    for (const auto& [name, family, hosts] : families) {
        const std::string& host = hosts[0];
        for (const char* delay : {"20", "250"}) {
            responder_process responder({"--delay", delay, "--report-late"}, family);
            const sweep result = run_sweep({host});
            ASSERT_EQ(result.times.count(host), 1u) << name << " " << delay;
            ASSERT_EQ(result.times.at(host).size(), 1u) << name << " " << delay;
            // Within a millisecond of what the host took: what it was told,
            // and how late it was woken to send.
            const unsigned long expected = std::stoul(delay) * 1000;
            const unsigned long late = latest_reply_microseconds(responder, 1);
            EXPECT_GE(result.times.at(host)[0], expected) << name << " " << delay;
            EXPECT_LT(result.times.at(host)[0], expected + late + 1000)
                << name << " " << delay << ", the host " << late << " us late";
        }
    }
}

TEST(ProbeRun, OwnRequestToALocalAddressIsNotItsAnswer)
{
    // A fresh namespace whose kernel answers no echo request: the raw socket
    // still sees the command's own requests to local addresses.
    spawn_options options = command_in("");
    options.before_exec = [] {
        std::FILE* setting = std::fopen("/proc/sys/net/ipv4/icmp_echo_ignore_all", "w");
        if (setting == nullptr || std::fputs("1\n", setting) < 0 || std::fclose(setting) != 0)
            _exit(126);
    };
    const sweep result = run_sweep({"127.0.0.1", "127.0.0.2"}, options);
    EXPECT_TRUE(result.order.empty());
    EXPECT_GE(result.process.seconds, 2.95);
}

TEST(ProbeRun, ResultLinesStreamAsTheyArrive)
{
    responder_process responder({"--delay", "500"});
    const sweep result = run_sweep({"198.18.4.3", "198.18.1.8"});
    ASSERT_EQ(result.order, (std::vector<std::string>{"198.18.1.8", "198.18.4.3"}));
    const auto& lines = result.process.lines;
    EXPECT_LT(lines[1].seconds, 0.4) << "near host's line held back";
    EXPECT_GE(lines[2].seconds, 0.5);
}

std::vector<std::pair<std::string, std::string>> read_request_log(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> requests;
    std::ifstream log(path);
    std::string target, hex;
    while (log >> target >> hex)
        requests.emplace_back(target, hex);
    return requests;
}

struct request_log {
    std::string path = "/tmp/echosweep-requests-" + std::to_string(getpid());
    ~request_log() { std::remove(path.c_str()); }
};

TEST(ProbeRun, RequestOnTheWire)
{
    request_log log;
    responder_process responder({"--log", log.path});
    child_process command = spawn_process(command_in(test_namespace('c')));
    const pid_t pid = command.pid;
    const sweep result = parse_sweep(finish_process(command, "198.18.4.11\n", TIMEOUT));
    EXPECT_EQ(result.order, std::vector<std::string>{"198.18.4.11"});

    const auto requests = read_request_log(log.path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, "198.18.4.11");
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < requests[0].second.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(requests[0].second.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes[0], 8);
    EXPECT_EQ(bytes[1], 0);
    const std::uint16_t identifier = static_cast<std::uint16_t>(pid);
    std::uint8_t expected_identifier[2];
    std::memcpy(expected_identifier, &identifier, 2);
    EXPECT_EQ(bytes[4], expected_identifier[0]);
    EXPECT_EQ(bytes[5], expected_identifier[1]);
    EXPECT_EQ(bytes[6], 0); // the first entry's sequence
    EXPECT_EQ(bytes[7], 0);
    const auto zero = [](std::uint8_t b) { return b == 0; };
    EXPECT_FALSE(std::all_of(bytes.begin() + 8, bytes.begin() + 16, zero)) << "no token";
    EXPECT_TRUE(std::all_of(bytes.begin() + 16, bytes.end(), zero));
    EXPECT_EQ(internet_checksum(bytes), 0) << "checksum does not verify";
}

TEST(ProbeRun, HostThatTalksBeforeItsRequestIsTimedFromItsOwnSend)
{
    // 198.18.4.7 sends timestamp requests of its own from the start, while
    // the requests to 150 silent hosts ahead of it go out.
    request_log log;
    responder_process responder({"--chatter", "198.18.4.7", "--log", log.path});
    const auto targets = concat(address_range("198.18.2", 1, 150), {"198.18.4.7"});
    const sweep result = run_sweep(targets);
    ASSERT_EQ(result.order, std::vector<std::string>{"198.18.4.7"});
    EXPECT_LT(result.times.at("198.18.4.7")[0], 100'000u);
    const auto requests = read_request_log(log.path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, "198.18.4.7");
}

TEST(ProbeRun, LostOutputIsAFailure)
{
    spawn_options options = command_in(test_namespace('c'));
    options.output_path = "/dev/full";
    const process_result result = run_process(options, "198.18.1.1\n", TIMEOUT);
    EXPECT_TRUE(is_failure_line(result.errors, "write", ENOSPC));
    EXPECT_EQ(result.status, 1);
}

// Standard output a file that may grow no longer than the prompt, as
// under a shell's ulimit -f, with the signal that would end the command
// ignored: the first result line's write fails with EFBIG.
void limit_output_to_the_prompt()
{
    const rlimit size{TARGET_PROMPT.size(), TARGET_PROMPT.size()};
    if (signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &size) != 0)
        _exit(126);
}

TEST(ProbeRun, RunWhoseOutputFailedSendsNoMore)
{
    if (!have_nftables())
        GTEST_SKIP() << "nft is not installed";
    struct lost_case {
        const char* name;
        std::string output_path;
        void (*set_up)();
        std::vector<std::string> targets;
        int error;
        long most_requests;
    };
    const std::string limited = "/tmp/echosweep-limited-" + std::to_string(getpid());
    const lost_case cases[] = {
        // The prompt's write fails: no request is on its way yet.
        {"/dev/full", "/dev/full", nullptr, address_range("198.18.1", 1, 200), ENOSPC, 0},
        // The first result's, the answering host's, written as the
        // requests to the silent hosts after it go out: those not sent by
        // then never are.
        {"room for the prompt alone", limited, limit_output_to_the_prompt,
         concat({"198.18.1.1"}, address_range("198.18.2", 1, 199)), EFBIG, 199},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const output_counter counter(test_namespace('c'),
                                     {"ip daddr 198.18.0.0/15 icmp type echo-request"});
        ASSERT_TRUE(counter.in_place);
        spawn_options options = command_in(test_namespace('c'));
        options.output_path = c.output_path;
        if (c.set_up != nullptr)
            options.before_exec = c.set_up;
        const process_result result = run_process(options, as_input(c.targets), TIMEOUT);
        std::remove(limited.c_str());
        const std::vector<long> requests = counter.packets();
        std::printf("%s: %ld requests sent, ended after %.3f s\n", c.name,
                    requests.empty() ? -1 : requests[0], result.seconds);
        EXPECT_TRUE(is_failure_line(result.errors, "write", c.error));
        EXPECT_EQ(result.status, 1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_LE(requests[0], c.most_requests) << "requests handed to the kernel";
        EXPECT_LT(result.seconds, 2.0) << "went on after its output had failed";
    }
}

// Standard output left non-blocking, as a terminal another program left
// so, and small, so that the lines of 200 IPv6 hosts overrun it.
void make_output_small_and_non_blocking()
{
    if (fcntl(1, F_SETPIPE_SZ, 4096) < 0 || fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK) != 0)
        _exit(126);
}

std::vector<std::string> hosts_of_long_lines()
{
    return ipv6_address_range("fd00:18:1:0:1111:2222:3333:", 1, 200);
}

TEST(ProbeRun, NonBlockingOutputWhoseReaderPausesLosesNoLine)
{
    spawn_options options = command_in(test_namespace('c'));
    options.before_exec = make_output_small_and_non_blocking;
    child_process command = spawn_process(options);
    const auto hosts = hosts_of_long_lines();
    send_input(command, as_input(hosts));
    usleep(500'000);
    const sweep result = parse_sweep(finish_process(command, "", TIMEOUT));
    EXPECT_EQ(sorted(result.order), sorted(hosts));
    EXPECT_GT(result.process.output.size(), 4096u) << "the pipe was never full";
}

// Whether the child has ended, left for finish_process to reap.
bool has_ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

TEST(ProbeRun, OutputThatStaysFullIsAWriteFailure)
{
    spawn_options options = command_in(test_namespace('c'));
    options.before_exec = make_output_small_and_non_blocking;
    child_process command = spawn_process(options);
    send_input(command, as_input(hosts_of_long_lines()));
    // Nothing is read until the command has given up on its reader.
    bool ended = false;
    for (int tick = 0; tick < 1000 && !ended; ++tick) {
        usleep(10'000);
        ended = has_ended(command.pid);
    }
    const process_result result = finish_process(command, "", TIMEOUT);
    EXPECT_TRUE(ended) << "still waiting for its reader after 10 s";
    EXPECT_TRUE(is_failure_line(result.errors, "write", EAGAIN));
    EXPECT_EQ(result.status, 1);
}

TEST(ProbeRun, DeadlineHoldsWhateverTheCallerDidWithTheAlarmSignal)
{
    struct signal_case {
        const char* name;
        void (*set_up)();
    };
    const signal_case cases[] = {
        {"blocked",
         [] {
             sigset_t alarm_only;
             sigemptyset(&alarm_only);
             sigaddset(&alarm_only, SIGALRM);
             sigprocmask(SIG_BLOCK, &alarm_only, nullptr);
         }},
        {"ignored", [] { signal(SIGALRM, SIG_IGN); }},
    };
    for (const auto& c : cases) {
        spawn_options options = command_in(test_namespace('c'));
        options.before_exec = c.set_up;
        const sweep result = run_sweep({"198.18.2.40", "198.18.1.40"}, options);
        EXPECT_EQ(result.order, std::vector<std::string>{"198.18.1.40"}) << c.name;
        EXPECT_GE(result.process.seconds, 2.95) << c.name;
        EXPECT_LT(result.process.seconds, 3.5) << c.name;
    }
}

TEST(ProbeRun, SocketBeyondTheSelectLimit)
{
    // A caller that leaves over a thousand descriptors open.
    spawn_options options = command_in(test_namespace('c'));
    options.before_exec = [] {
        const rlimit limit{4096, 4096};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
        for (int fd = 3; fd < 1100; ++fd)
            if (dup2(0, fd) < 0)
                _exit(126);
    };
    const sweep result = run_sweep({"198.18.1.20", "198.18.2.20", "198.18.1.21"}, options);
    EXPECT_EQ(sorted(result.order), (std::vector<std::string>{"198.18.1.20", "198.18.1.21"}));
}

// The call the process is inside, as /proc/PID/syscall shows it; -1 while
// it runs, or once it is gone.
long current_call(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return -1;
    return number;
}

// The time of day steps just as the first request has left, while the run
// waits for a host that answers a second later; the command's own readings
// are stepped, by a preloaded library, and nothing else. A step, back or
// forward, never shows in what is reported.
TEST(ProbeRun, StepOfTheSystemClockNeverShows)
{
    if (command_is_static())
        GTEST_SKIP() << "no preloaded library reaches a static executable";
    const family_hosts families[] = {
        {"IPv4", responder_family::ipv4, {"198.18.4.9"}},
        {"IPv6", responder_family::ipv6, {"fd00:18:4::9"}},
    };
    // Readings ahead until the send: the clock steps back as it goes.
    // Without transmit stamps the reading before the send is all there is.
    struct step_case {
        const char* seconds;
        bool transmit_stamps;
    };
    const step_case steps[] = {{"2", true},
                               {"2", false},
                               {"-2", false},
                               {"3600", false},
                               {"-3600", true}};
    for (const auto& step : steps) {
        for (const auto& [name, family, hosts] : families) {
            SCOPED_TRACE(std::string(name) + ", time of day stepped by -(" + step.seconds + ") s" +
                         (step.transmit_stamps ? "" : ", no transmit stamps"));
            responder_process responder({"--delay", "1000", "--report-late"}, family);
            spawn_options options = command_in(test_namespace('c'));
            options.environment = {std::string("LD_PRELOAD=") + CLOCK_STEP_PATH,
                                   std::string("CLOCK_STEP_SECONDS=") + step.seconds,
                                   "ASAN_OPTIONS=verify_asan_link_order=0"};
            if (!step.transmit_stamps)
                options.environment.push_back("CLOCK_STEP_WITHOUT_TRANSMIT_STAMPS=1");
            const sweep result = run_sweep(hosts, options);
            // A step would show as seconds; the bound leaves the
            // responder room to be late on a busy machine.
            ASSERT_EQ(result.times.count(hosts[0]), 1u);
            EXPECT_GE(result.times.at(hosts[0])[0], 1'000'000u);
            EXPECT_LT(result.times.at(hosts[0])[0],
                      1'100'000u + latest_reply_microseconds(responder, 1));
        }
    }
}

// A stop and a continue from another thread, at the given times after the
// list has ended.
std::thread stop_between(pid_t pid, double stop_at, double continue_at)
{
    return std::thread([=] {
        usleep(static_cast<useconds_t>(stop_at * 1e6));
        kill(pid, SIGSTOP);
        usleep(static_cast<useconds_t>((continue_at - stop_at) * 1e6));
        kill(pid, SIGCONT);
    });
}

// An answer counts only if it arrived within the three seconds, however
// late it is read: by its arrival stamp, not by when a stopped process
// came to it.
TEST(ProbeRun, StopAcrossTheDeadline)
{
    struct stop_case {
        const char* name;
        const char* delay; // the host's, in ms
        double stop_at;
        double continue_at;
        bool answered;
    };
    const stop_case cases[] = {
        {"answer after the deadline, read after a stop across it", "4000", 1.5, 5.5, false},
        {"answer before the deadline, read after a stop across it", "1000", 0.5, 4.0, true},
    };
    const family_hosts families[] = {
        {"IPv4", responder_family::ipv4, {"198.18.4.11"}},
        {"IPv6", responder_family::ipv6, {"fd00:18:4::11"}},
    };
    for (const auto& c : cases) {
        for (const auto& [name, family, hosts] : families) {
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            responder_process responder({"--delay", c.delay}, family);
            child_process command = spawn_process(command_in(test_namespace('c')));
            send_input(command, hosts[0] + "\n");
            std::thread stopper = stop_between(command.pid, c.stop_at, c.continue_at);
            const sweep result = parse_sweep(finish_process(command, "", TIMEOUT));
            stopper.join();
            EXPECT_EQ(result.order.size(), c.answered ? 1u : 0u);
            EXPECT_GE(result.process.seconds, c.continue_at);
            if (c.answered && result.times.count(hosts[0]) == 1) {
                EXPECT_LT(result.times.at(hosts[0])[0], 1'100'000u);
            }
        }
    }
}

// The stamping check's datagram to itself is not there at the first look,
// as when the kernel hands its delivery to its soft-interrupt thread (here
// strace answers that receive with EAGAIN in the kernel's place): the check
// looks again, and takes it.
TEST(ProbeRun, StampingCheckWaitsForItsDatagram)
{
#ifndef STRACE_PATH
    GTEST_SKIP() << "strace was not found when the build was configured";
#else
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "only the Linux pieces check that arrivals are stamped";
#endif
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "strace's receive calls are another architecture's";
    const std::string log = "/tmp/esw-stamp-check-" + std::to_string(getpid()) + ".log";
    spawn_options options = command_in(test_namespace('c'));
    options.program = STRACE_PATH;
    options.arguments = {"strace",
                         "-f",
                         "-qq",
                         "-o",
                         log,
                         "-e",
                         "trace=recvmsg",
                         "-e",
                         "inject=recvmsg:error=EAGAIN:when=1",
                         command_path()};
    // LeakSanitizer cannot run under ptrace.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const sweep result = run_sweep({"198.18.1.1"}, options);
    const std::string trace = file_text(log);
    unlink(log.c_str());
    EXPECT_EQ(result.order, std::vector<std::string>{"198.18.1.1"});
    const std::size_t refused = trace.find("(INJECTED)");
    ASSERT_NE(refused, std::string::npos) << trace;
    EXPECT_NE(trace.find("TIMESTAMPNS", refused), std::string::npos)
        << "no receive of the datagram after the first look:\n"
        << trace;
#endif
}

// 200 loopback hosts, none next to another, so that the list's filter is
// as long as a list's can be.
std::vector<std::string> loopback_hosts_apart()
{
    std::vector<std::string> hosts;
    for (unsigned i = 0; i < 200; ++i)
        hosts.push_back("127.0." + std::to_string((1 + 2 * i) / 256) + "." +
                        std::to_string((1 + 2 * i) % 256));
    return hosts;
}

// Until the list is read the sockets drop everything. Where the kernel
// then refuses the list's filter, the filter that takes answers from any
// source replaces the one that dropped everything, and every host answers.
// Here the socket option memory of a namespace of its own holds the short
// filters and not the list's of 200 hosts apart from each other, which
// loopback answers.
TEST(ProbeRun, RefusedListFilterLeavesTheAnswersComing)
{
#ifndef STRACE_PATH
    GTEST_SKIP() << "strace was not found when the build was configured";
#else
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "only the Linux pieces attach socket filters";
#endif
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "strace's socket calls are another architecture's";
    const std::vector<std::string> hosts = loopback_hosts_apart();
    const std::string log = "/tmp/esw-list-filter-" + std::to_string(getpid()) + ".log";
    spawn_options options;
    options.program = STRACE_PATH;
    options.arguments = {"strace",           "-f",          "-qq", "-o", log, "-e",
                         "trace=setsockopt", command_path()};
    // In the fresh namespace of its own; a kernel whose option memory is
    // not the namespace's (before 6.9) has no such file there.
    options.before_exec = [] {
        std::ofstream limit("/proc/sys/net/core/optmem_max");
        limit << "3000\n";
        limit.close();
        if (limit.fail())
            _exit(77);
    };
    // LeakSanitizer cannot run under ptrace.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const process_result process = run_process(options, as_input(hosts), TIMEOUT);
    if (process.status == 77)
        GTEST_SKIP() << "the socket option memory is not the namespace's own here";
    const sweep result = parse_sweep(process);
    const std::string trace = file_text(log);
    unlink(log.c_str());
    EXPECT_EQ(result.order.size(), hosts.size());
    // No two of the hosts are neighbours: the list's filter is the longest.
    const std::size_t refused =
        trace.find("SO_ATTACH_FILTER, {len=" + std::to_string(MAX_IPV4_FILTER_LENGTH) + ",");
    ASSERT_NE(refused, std::string::npos) << trace;
    const std::size_t refusal = trace.find("ENOMEM", refused);
    ASSERT_NE(refusal, std::string::npos) << "the list's filter was taken:\n" << trace;
    const std::size_t replaced = trace.find("SO_ATTACH_FILTER", refusal);
    ASSERT_NE(replaced, std::string::npos) << trace;
    EXPECT_EQ(trace.find("= 0", replaced), trace.find("= ", replaced)) << trace;
#endif
}

// What a run's trace of setsockopt says the kernel was left to check on
// the socket that was set up as the given one (0: the IPv4 socket, 1: the
// IPv6 one): the first filter it took after the one that drops everything,
// or whether that one was taken off, or whether it never took that one.
std::string kernel_check_left(const std::string& trace, std::size_t socket)
{
    std::vector<int> descriptors;
    std::vector<std::vector<std::string>> steps;
    std::size_t at = 0;
    for (std::size_t end; (end = trace.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = trace.substr(at, end - at);
        const std::size_t call = line.find("setsockopt(");
        if (call == std::string::npos || line.find("_FILTER") == std::string::npos)
            continue;
        const int descriptor = std::atoi(line.c_str() + call + 11);
        const auto known = std::find(descriptors.begin(), descriptors.end(), descriptor);
        const std::size_t index = static_cast<std::size_t>(known - descriptors.begin());
        if (known == descriptors.end()) {
            descriptors.push_back(descriptor);
            steps.emplace_back();
        }
        const bool taken = line.find(") = 0") != std::string::npos;
        steps[index].push_back(line.find("SO_DETACH_FILTER") != std::string::npos
                                   ? (taken ? "taken off"
                                      : line.find("ENOENT") != std::string::npos
                                          ? "none to take off"
                                          : "refused")
                                   : (taken ? "attached" : "refused"));
    }
    if (socket >= steps.size())
        return "no such socket";
    const char* const chain[] = {"listed sources", "any source", "every datagram"};
    const std::vector<std::string>& own = steps[socket];
    for (std::size_t i = 1; i < own.size(); ++i) {
        if (own[i] == "attached")
            return i <= 3 ? chain[i - 1] : "attached late";
        if (own[i] != "refused")
            return own[i];
    }
    return own.front() == "attached" ? "dropping everything" : "never dropping";
}

// Where the socket option memory, which is each network namespace's own,
// is too short for the list's filter, a shorter one takes its place; where
// it is too short for any filter to replace the one that drops everything,
// which the kernel charges together with its replacement, that one is
// taken off and the command's own check is left alone; and where there is
// not even room for that one, the socket never dropped anything. Every answer
// comes in each case, for the longest filter of either family: 200 hosts
// apart from each other, which loopback answers for IPv4; for IPv6 ::1
// and 199 others that have no route, whose sends fail at once.
TEST(ProbeRun, ShortSocketOptionMemoryLeavesEveryAnswerComing)
{
#ifndef STRACE_PATH
    GTEST_SKIP() << "strace was not found when the build was configured";
#else
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "only the Linux pieces attach socket filters";
#endif
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "strace's socket calls are another architecture's";
    const std::vector<std::string> ipv4_hosts = loopback_hosts_apart();
    std::vector<std::string> ipv6_hosts{"::1"};
    for (unsigned i = 0; i < 199; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, "fd00::%x", 3 + 2 * i);
        ipv6_hosts.push_back(address);
    }
    struct family_case {
        const char* name;
        const std::vector<std::string>& hosts;
        std::vector<std::string> answering;
        std::size_t socket;
    };
    const family_case families[] = {{"IPv4", ipv4_hosts, ipv4_hosts, 0},
                                    {"IPv6", ipv6_hosts, {"::1"}, 1}};
    struct memory_case {
        int optmem_max;
        const char* left;
    };
    // Measured on Linux 7.3: the one-instruction filter alone needs 150
    // bytes, replacing it by another 300, the filters that take any source
    // 2,500 (IPv4) and 3,000 (IPv6), the longest lists' 8,000 and 10,000.
    const memory_case memories[] = {
        {100, "never dropping"},   {200, "taken off"},       {256, "taken off"},
        {400, "every datagram"},   {1500, "every datagram"}, {5000, "any source"},
        {20000, "listed sources"},
    };
    for (const auto& f : families) {
        for (const auto& m : memories) {
            SCOPED_TRACE(std::string(f.name) + ", optmem_max " + std::to_string(m.optmem_max));
            const std::string log = "/tmp/esw-optmem-" + std::to_string(getpid()) + ".log";
            spawn_options options;
            options.program = STRACE_PATH;
            options.arguments = {"strace",           "-f",          "-qq", "-o", log, "-e",
                                 "trace=setsockopt", command_path()};
            const int limit_value = m.optmem_max;
            options.before_exec = [limit_value] {
                std::ofstream limit("/proc/sys/net/core/optmem_max");
                limit << limit_value << "\n";
                limit.close();
                if (limit.fail())
                    _exit(77);
            };
            options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
            const process_result process = run_process(options, as_input(f.hosts), TIMEOUT);
            if (process.status == 77)
                GTEST_SKIP() << "the socket option memory is not the namespace's own here";
            const sweep result = parse_sweep(process);
            const std::string trace = file_text(log);
            unlink(log.c_str());
            EXPECT_EQ(sorted(result.order), sorted(f.answering));
            EXPECT_EQ(kernel_check_left(trace, f.socket), m.left) << trace;
        }
    }
#endif
}

// Where even the filter that drops everything cannot be taken off (here a
// seccomp filter of the test's refuses that option alone), the run sends
// nothing and says which call failed, rather than wait out the deadline
// for replies the kernel drops.
TEST(ProbeRun, FilterThatCannotBeTakenOffEndsTheRunWithTheFailedCall)
{
#ifndef ECHOSWEEP_LINUX_PIECES
    GTEST_SKIP() << "only the Linux pieces attach socket filters";
#else
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        spawn_options options = command_options(command_path(), "");
        options.before_exec = [] {
            std::ofstream limit("/proc/sys/net/core/optmem_max");
            limit << "200\n";
            limit.close();
            if (limit.fail())
                _exit(77);
            if (!fail_socket_option(SO_DETACH_FILTER, EPERM))
                _exit(78);
        };
        const process_result result = run_process(options, std::string(host) + "\n", TIMEOUT);
        if (result.status == 77)
            GTEST_SKIP() << "the socket option memory is not the namespace's own here";
        if (result.status == 78)
            GTEST_SKIP() << "the test's seccomp filter does not reach the command's architecture";
        EXPECT_TRUE(is_failure_line(result.errors, "setsockopt", EPERM)) << result.errors;
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output.find(host), std::string::npos) << result.output;
    }
#endif
}

// The numbers are the command's own: a 32-bit command on this 64-bit
// machine is an i386 one.
bool inside_wait(pid_t pid)
{
    const architecture& arch = command_is_of_this_machine() ? HOST_ARCHITECTURE : I386;
    const long call = current_call(pid);
    for (system_call wait : {system_call::poll, system_call::ppoll})
        if (arch.numbers[static_cast<std::size_t>(wait)] == call)
            return call != NO_SUCH_CALL;
    return false;
}

bool wait_until_waiting(pid_t pid)
{
    for (int i = 0; i < 200; ++i) {
        if (inside_wait(pid))
            return true;
        usleep(5'000);
    }
    return false;
}

// A stop and a continue by signals, as Ctrl-Z and fg give them.
bool stop_and_continue(pid_t pid)
{
    if (kill(pid, SIGSTOP) != 0)
        return false;
    usleep(200'000);
    return kill(pid, SIGCONT) == 0;
}

bool write_file(const std::string& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    file.close();
    return !file.fail();
}

// The cgroup freezer of cgroup v2, as docker pause uses it: the process is
// moved into a cgroup of its own, frozen, and thawed.
bool freeze_and_thaw(pid_t pid)
{
    const std::string group = "/sys/fs/cgroup/esw-freeze-" + std::to_string(getpid());
    if (access("/sys/fs/cgroup/cgroup.controllers", F_OK) != 0 || mkdir(group.c_str(), 0755) != 0)
        return false;
    bool frozen = write_file(group + "/cgroup.procs", std::to_string(pid)) &&
                  write_file(group + "/cgroup.freeze", "1");
    for (int i = 0; frozen && i < 100; ++i) {
        std::ifstream events(group + "/cgroup.events");
        const std::string text((std::istreambuf_iterator<char>(events)), {});
        if (text.find("frozen 1") != std::string::npos)
            break;
        usleep(10'000);
    }
    usleep(200'000);
    const bool thawed = write_file(group + "/cgroup.freeze", "0");
    // The group goes once the process has left it, at its exit.
    const std::string removal =
        "for i in $(seq 100); do rmdir " + group + " 2>/dev/null && exit; sleep 0.1; done &";
    return std::system(removal.c_str()) == 0 && frozen && thawed;
}

TEST(ProbeRun, StopAndContinueEndNothing)
{
    struct pause_case {
        const char* name;
        bool (*pause)(pid_t);
    };
    const pause_case pauses[] = {{"signals", stop_and_continue},
                                 {"cgroup freezer", freeze_and_thaw}};
    for (const auto& p : pauses) {
        SCOPED_TRACE(p.name);
        {
            SCOPED_TRACE("in the run's wait for answers");
            child_process command = spawn_process(command_in(test_namespace('c')));
            send_input(command, "198.18.2.1\n198.18.1.30\n");
            ASSERT_TRUE(wait_until_waiting(command.pid));
            if (!p.pause(command.pid)) {
                finish_process(command, "", TIMEOUT);
                std::printf("skipped: no %s here\n", p.name);
                continue;
            }
            const sweep result = parse_sweep(finish_process(command, "", TIMEOUT));
            EXPECT_EQ(result.order, std::vector<std::string>{"198.18.1.30"});
        }
        {
            SCOPED_TRACE("in the wait on a non-blocking standard input");
            spawn_options options = command_in(test_namespace('c'));
            options.before_exec = [] {
                if (fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0)
                    _exit(126);
            };
            child_process command = spawn_process(options);
            ASSERT_TRUE(wait_until_waiting(command.pid));
            ASSERT_TRUE(p.pause(command.pid));
            const sweep result = parse_sweep(finish_process(command, "198.18.1.31\n", TIMEOUT));
            EXPECT_EQ(result.order, std::vector<std::string>{"198.18.1.31"});
        }
    }
}

TEST(ProbeRun, FullSweepIsCleanUnderValgrind)
{
#ifdef ECHOSWEEP_SANITIZED
    GTEST_SKIP() << "valgrind does not run an AddressSanitizer build";
#elif !defined(VALGRIND_PATH)
    GTEST_SKIP() << "valgrind was not found when the build was configured";
#else
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "the test's seccomp filter, which keeps valgrind unconfined, does not "
                        "reach the command's architecture";
    // valgrind knows glibc's own doings at start and exit by the library's
    // name, and finds no allocator to replace in a static executable.
    if (command_carries_static_glibc())
        GTEST_SKIP() << "valgrind cannot follow a statically linked glibc";
    // As the installed command is, from the package.
    if (command_is_privileged())
        GTEST_SKIP() << "valgrind runs no set-user-ID program nor one with a file capability";
    spawn_options options = command_in(test_namespace('c'));
    options.program = VALGRIND_PATH;
    options.arguments = {"valgrind",          "--error-exitcode=1",
                         "--leak-check=full", "--errors-for-leak-kinds=all",
                         "--track-fds=no",    "-q",
                         command_path()};
    // valgrind knows no seccomp call, and makes calls of its own for the
    // program it runs that a filter would kill: the run goes unconfined,
    // as on a kernel before PR_SET_NO_NEW_PRIVS.
    options.before_exec = [] {
        if (!fail_system_call(SYS_prctl, EINVAL))
            _exit(77);
    };
    const auto targets =
        concat(address_range("198.18.1", 1, 190), address_range("198.18.2", 1, 10));
    const sweep result = run_sweep(targets, options);
    EXPECT_EQ(result.order.size(), 190u);
#endif
}

} // namespace
