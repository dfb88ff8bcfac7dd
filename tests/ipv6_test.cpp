// IPv6 targets on the test network, alone and beside IPv4 ones: the
// kernel's own replies, a responder for what a kernel would not send, an
// on-link neighbour whose neighbour discovery reaches the raw socket, and
// other programs' ICMPv6 on the same host.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "failing_call.h"
#include "support/child_process.h"
#include "support/command_under_test.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

spawn_options command_on_client()
{
    return command_options(command_path(), test_namespace('c'));
}

std::vector<std::string> sorted(std::vector<std::string> addresses)
{
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void expect_every_host(const sweep& result, const std::vector<std::string>& hosts)
{
    EXPECT_EQ(sorted(result.order), sorted(hosts));
}

enum class ending { early, at_deadline };

struct scenario {
    const char* name;
    std::vector<std::string> responder; // responder6's flags; none: no responder
    std::vector<std::string> targets;
    std::vector<std::string> answering;
    ending ends;
};

TEST(Ipv6ProbeRun, Scenarios)
{
    const auto all_200 = ipv6_address_range("fd00:18:1::", 1, 200);
    const scenario scenarios[] = {
        {"200 answering IPv6 hosts", {}, all_200, all_200, ending::early},
        {"IPv4 and IPv6 in one list", {},
         {"198.18.1.1", "fd00:18:1::1", "fd00:18:1::2", "198.18.1.2", "fd00:18:1::3"},
         {"198.18.1.1", "fd00:18:1::1", "fd00:18:1::2", "198.18.1.2", "fd00:18:1::3"},
         ending::early},
        {"silent hosts and the deadline", {}, {"fd00:18:2::1", "fd00:18:1::4", "fd00:18:2::2"},
         {"fd00:18:1::4"}, ending::at_deadline},
        {"other text forms, written in the standard one", {},
         {"FD00:18:1:0:0:0:0:A", "fd00:0018:0001:0000::b", "fd00:18:1::0:0:c"},
         {"fd00:18:1::a", "fd00:18:1::b", "fd00:18:1::c"}, ending::early},
        {"a link-local address with its zone", {}, {"fe80::2%toh", "fd00:18:1::5"},
         {"fe80::2%toh", "fd00:18:1::5"}, ending::early},
        {"a link-local address without one, sent where the kernel routes it", {}, {"fe80::2"},
         {"fe80::2"}, ending::early},
        {"a link-local address on the wrong link", {}, {"fe80::2%tor", "fd00:18:1::5"},
         {"fd00:18:1::5"}, ending::at_deadline},
        {"listed twice", {}, {"fd00:18:1::6", "fd00:18:1::6"}, {"fd00:18:1::6", "fd00:18:1::6"},
         ending::early},
        {"loopback and own address", {}, {"::1", "fd00:18::1"}, {"::1", "fd00:18::1"},
         ending::early},
        // No route (ENETUNREACH): that request never leaves.
        {"requests that cannot be sent", {}, {"fd00:99::1", "fd00:18:1::7"},
         {"fd00:18:1::7"}, ending::early},
        {"an unlisted router's error is no answer", {}, {"fd00:18:6::1", "fd00:18:1::8"},
         {"fd00:18:1::8"}, ending::at_deadline},
        {"the responder's replies", {"--delay", "5"}, {"fd00:18:4::1", "fd00:18:4::2"},
         {"fd00:18:4::1", "fd00:18:4::2"}, ending::early},
        {"a listed host sending every informational type but a reply",
         {"--mode", "silent", "--chatter", "fd00:18:4::7", "--chatter-for", "4"},
         concat(ipv6_address_range("fd00:18:2::", 1, 150), {"fd00:18:4::7"}), {},
         ending::at_deadline},
    };
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        std::unique_ptr<responder_process> responder;
        if (!s.responder.empty())
            responder = std::make_unique<responder_process>(s.responder, responder_family::ipv6);
        const sweep result = run_sweep(s.targets, command_on_client());
        EXPECT_EQ(sorted(result.order), sorted(s.answering));
        if (s.ends == ending::early) {
            EXPECT_LT(result.process.seconds, 2.0);
        } else {
            EXPECT_GE(result.process.seconds, 2.95);
            EXPECT_LT(result.process.seconds, 3.5);
        }
    }
}

int on_client(const std::string& command)
{
    return std::system(("ip netns exec " + test_namespace('c') + " " + command).c_str());
}

TEST(Ipv6ProbeRun, NeighbourDiscoveryIsNeverAnAnswer)
{
    // fd00:18:5::2 answers no echo request, but it answers the client's
    // neighbour solicitations, from the very address that is listed.
    ASSERT_EQ(on_client("ip -6 neigh flush dev ton"), 0);
    const sweep result = run_sweep({"fd00:18:5::2", "fd00:18:1::9"}, command_on_client());
    EXPECT_EQ(result.order, std::vector<std::string>{"fd00:18:1::9"});
    EXPECT_GE(result.process.seconds, 2.95);
    EXPECT_EQ(on_client("sh -c 'ip -6 neigh show fd00:18:5::2 dev ton | grep -q lladdr'"), 0)
        << "no neighbour advertisement came, so nothing was tested";
}

TEST(Ipv6ProbeRun, ZoneByIndexIsWrittenByName)
{
    // The confined command asks the kernel for the interface's name.
    const std::string index_file = "/tmp/echosweep-toh-index-" + std::to_string(getpid());
    ASSERT_EQ(on_client("cat /sys/class/net/toh/ifindex > " + index_file), 0);
    std::string index;
    std::FILE* file = std::fopen(index_file.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[16] = {};
    ASSERT_NE(std::fgets(text, sizeof text, file), nullptr);
    std::fclose(file);
    std::remove(index_file.c_str());
    index = std::string(text, std::strcspn(text, "\n"));
    const sweep result = run_sweep({"fe80::2%" + index}, command_on_client());
    EXPECT_EQ(result.order, std::vector<std::string>{"fe80::2%toh"});
}

TEST(Ipv6ProbeRun, DelayedReplyIsTimedWithinAMillisecond)
{
    for (const char* delay : {"20", "250"}) {
        responder_process responder({"--delay", delay}, responder_family::ipv6);
        const sweep result = run_sweep({"fd00:18:4::9"}, command_on_client());
        ASSERT_EQ(result.times.count("fd00:18:4::9"), 1u) << delay;
        const unsigned long expected = std::stoul(delay) * 1000;
        EXPECT_GE(result.times.at("fd00:18:4::9")[0], expected) << delay;
        EXPECT_LT(result.times.at("fd00:18:4::9")[0], expected + 1000) << delay;
    }
}

TEST(Ipv6ProbeRun, TwinsWithTheSameIdentifierTakeOnlyTheirOwnReplies)
{
    const auto hosts = ipv6_address_range("fd00:18:4::", 0x20, 0x33);
    {
        SCOPED_TRACE("both answered, a second late");
        responder_process responder({"--delay", "1000"}, responder_family::ipv6);
        const twin_result twins = run_twins(hosts, command_on_client());
        for (const sweep* result : {&twins.first, &twins.second}) {
            EXPECT_EQ(sorted(result->order), sorted(hosts));
            for (const auto& [host, times] : result->times) {
                ASSERT_EQ(times.size(), 1u) << host;
                EXPECT_GE(times[0], 1'000'000u) << host << ": another sweep's reply";
                EXPECT_LT(times[0], 1'010'000u) << host;
            }
        }
    }
    {
        SCOPED_TRACE("only the first answered");
        responder_process responder({"--delay", "1000", "--mode", "first-sweep-only"},
                                    responder_family::ipv6);
        const twin_result twins = run_twins(hosts, command_on_client());
        EXPECT_EQ(sorted(twins.first.order), sorted(hosts));
        EXPECT_EQ(twins.second.order, std::vector<std::string>{});
    }
}

TEST(Ipv6ProbeRun, TheLimitCountsBothFamilies)
{
    const auto ipv4 = address_range("198.18.1", 1, 150);
    const auto ipv6 = ipv6_address_range("fd00:18:1::", 1, 100);
    const process_result result =
        run_process(command_on_client(), as_input(concat(ipv4, ipv6)), SWEEP_TIMEOUT);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "only the first 200 addresses are probed\n");
    process_result without_warning = result;
    without_warning.errors.clear();
    const sweep parsed = parse_sweep(without_warning);
    expect_every_host(parsed, concat(ipv4, ipv6_address_range("fd00:18:1::", 1, 50)));
}

TEST(Ipv6ProbeRun, WithoutItsSocketOnlyTheIpv4RunIsLeft)
{
    spawn_options options = command_on_client();
    options.before_exec = [] {
        if (!fail_socket_of_family(AF_INET6, EAFNOSUPPORT))
            _exit(126);
    };
    {
        SCOPED_TRACE("IPv6 listed: one line says so");
        const process_result result =
            run_process(options, "fd00:18:1::1\n198.18.1.1\n", SWEEP_TIMEOUT);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errors, "IPv6 addresses not probed: socket: " +
                                     std::string(std::strerror(EAFNOSUPPORT)) + "\n");
        process_result rest = result;
        rest.errors.clear();
        const sweep parsed = parse_sweep(rest);
        EXPECT_EQ(parsed.order, std::vector<std::string>{"198.18.1.1"});
        EXPECT_LT(result.seconds, 2.0) << "waited for a target that was never probed";
    }
    {
        SCOPED_TRACE("IPv4 alone: nothing to say");
        const sweep result = run_sweep({"198.18.1.1"}, options);
        EXPECT_EQ(result.order, std::vector<std::string>{"198.18.1.1"});
    }
}

// Another program's flood ping to an unlisted IPv6 host while the sweep
// runs: its replies reach the command's socket too.
struct flood_ping6 {
    child_process child;

    flood_ping6()
    {
        spawn_options options;
        options.program = "/usr/bin/ping";
        options.arguments = {"ping", "-6", "-f", "-q", "-w", "6", "fd00:18:1::ffff"};
        options.network_namespace = test_namespace('c');
        child = spawn_process(options);
        usleep(200'000);
    }
    ~flood_ping6() { finish_process(child, "", 10); }
};

bool have_ping()
{
    return access("/usr/bin/ping", X_OK) == 0;
}

TEST(Ipv6BusyHost, FloodPingBesideTheSweep)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    if (!have_ping())
        GTEST_SKIP() << "no /usr/bin/ping";
    const auto hosts = ipv6_address_range("fd00:18:1::", 1, 200);
    flood_ping6 flood;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expect_every_host(run_sweep(hosts, command_on_client()), hosts);
    }
}

TEST(Ipv6BusyHost, ListEndingLateBesideAFloodPing)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    if (!have_ping())
        GTEST_SKIP() << "no /usr/bin/ping";
    const auto hosts = concat(ipv6_address_range("fd00:18:1::", 1, 100),
                              address_range("198.18.1", 1, 100));
    flood_ping6 flood;
    child_process command = spawn_process(command_on_client());
    const std::string list = as_input(hosts);
    ASSERT_EQ(write(command.input, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    sleep(1);
    const sweep result = parse_sweep(finish_process(command, "", SWEEP_TIMEOUT));
    expect_every_host(result, hosts);
    for (const auto& [host, times] : result.times)
        EXPECT_LT(times[0], 100'000u) << host << ": timed from before the list ended";
}

TEST(Ipv6BusyHost, ManySweepsSideBySide)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    constexpr int SWEEPS = 25;
    std::vector<std::vector<std::string>> lists;
    std::vector<child_process> commands;
    for (int i = 0; i < SWEEPS; ++i) {
        lists.push_back(ipv6_address_range("fd00:18:1::1:", i * 200, i * 200 + 199));
        commands.push_back(spawn_process(command_on_client()));
    }
    for (int i = 0; i < SWEEPS; ++i) {
        const std::string list = as_input(lists[i]);
        ASSERT_EQ(write(commands[i].input, list.data(), list.size()),
                  static_cast<ssize_t>(list.size()));
        close(commands[i].input);
        commands[i].input = -1;
    }
    for (int i = 0; i < SWEEPS; ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expect_every_host(parse_sweep(finish_process(commands[i], "", SWEEP_TIMEOUT)), lists[i]);
    }
}

} // namespace
