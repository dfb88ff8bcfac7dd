// The command on a host that carries other ICMP and ICMPv6 traffic: another
// program's flood ping, unrelated ICMP from unlisted hosts, and sweeps beside
// each other. Every raw socket gets a copy of all of its family's; the
// command must still report every host that answered, every time.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/command_under_test.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

constexpr int SWEEPS_PER_FLOOD = 5;
const char* const FLOOD_SECONDS = "6";
constexpr int SIDE_BY_SIDE = 25;

std::vector<std::string> listed_hosts()
{
    return address_range("198.18.1", 1, 200);
}

spawn_options command_on_client()
{
    return command_options(command_path(), test_namespace('c'));
}

void expect_every_host(const sweep& result, const std::vector<std::string>& hosts)
{
    EXPECT_EQ(result.order.size(), hosts.size());
    for (const auto& host : hosts)
        EXPECT_EQ(result.times.count(host), 1u) << host << " answered but was not reported";
}

// The list ends a second after the command started: by then others'
// replies have filled any queue that took them.
sweep sweep_ending_late(const std::vector<std::string>& hosts)
{
    child_process command = spawn_process(command_on_client());
    const std::string list = as_input(hosts);
    EXPECT_EQ(write(command.input, list.data(), list.size()), static_cast<ssize_t>(list.size()));
    sleep(1);
    return parse_sweep(finish_process(command, "", SWEEP_TIMEOUT));
}

// One sweep a list, all side by side: every list goes in before any result
// is read, so that the sweeps run together.
void expect_every_list(const std::vector<std::vector<std::string>>& lists)
{
    std::vector<child_process> commands;
    for (std::size_t i = 0; i < lists.size(); ++i)
        commands.push_back(spawn_process(command_on_client()));
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::string list = as_input(lists[i]);
        ASSERT_EQ(write(commands[i].input, list.data(), list.size()),
                  static_cast<ssize_t>(list.size()));
        close(commands[i].input);
        commands[i].input = -1;
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expect_every_host(parse_sweep(finish_process(commands[i], "", SWEEP_TIMEOUT)), lists[i]);
    }
}

// 198.18.1.250 answers the flood ping; it is in no list.
TEST(BusyHost, FloodPingBesideTheSweep)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    flood_process flood('c', {"ping", "198.18.1.250", FLOOD_SECONDS});
    for (int i = 0; i < SWEEPS_PER_FLOOD; ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expect_every_host(run_sweep(listed_hosts(), command_on_client()), listed_hosts());
    }
}

TEST(BusyHost, FloodPingWhileTheListIsStillComing)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    // The list ends a second after the command started: by then others'
    // replies have filled any queue that took them.
    flood_process flood('c', {"ping", "198.18.1.250", FLOOD_SECONDS});
    for (int i = 0; i < 2; ++i)
        expect_every_host(sweep_ending_late(listed_hosts()), listed_hosts());
}

TEST(BusyHost, UnrelatedIcmpFromUnlistedHosts)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    flood_process flood('r', {"unrelated", "198.18.3.1", FLOOD_SECONDS, "198.18.4.250",
                              "198.18.4.251", "198.18.4.252"});
    for (int i = 0; i < SWEEPS_PER_FLOOD; ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expect_every_host(run_sweep(listed_hosts(), command_on_client()), listed_hosts());
    }
}

TEST(BusyHost, ManySweepsSideBySide)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    std::vector<std::vector<std::string>> lists;
    for (int i = 0; i < SIDE_BY_SIDE; ++i)
        lists.push_back(wide_address_range(i * 200, 200));
    expect_every_list(lists);
}

// Another program's flood ping to an unlisted IPv6 host while the sweep
// runs: its replies reach the command's socket too.
struct flood_ping6 {
    child_process child;

    flood_ping6()
    {
        spawn_options options;
        options.program = "/usr/bin/ping";
        options.arguments = {"ping", "-6", "-f", "-q", "-w", FLOOD_SECONDS, "fd00:18:1::ffff"};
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

TEST(BusyHost, Ipv6FloodPingBesideTheSweep)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    if (!have_ping())
        GTEST_SKIP() << "no /usr/bin/ping";
    const auto hosts = ipv6_address_range("fd00:18:1::", 1, 200);
    flood_ping6 flood;
    for (int i = 0; i < SWEEPS_PER_FLOOD; ++i) {
        SCOPED_TRACE("sweep " + std::to_string(i));
        expect_every_host(run_sweep(hosts, command_on_client()), hosts);
    }
}

TEST(BusyHost, Ipv6FloodPingWhileAMixedListIsStillComing)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    if (!have_ping())
        GTEST_SKIP() << "no /usr/bin/ping";
    const auto hosts =
        concat(ipv6_address_range("fd00:18:1::", 1, 100), address_range("198.18.1", 1, 100));
    flood_ping6 flood;
    const sweep result = sweep_ending_late(hosts);
    expect_every_host(result, hosts);
    for (const auto& [host, times] : result.times)
        EXPECT_LT(times[0], 100'000u) << host << ": timed from before the list ended";
}

TEST(BusyHost, ManyIpv6SweepsSideBySide)
{
    SKIP_WITHOUT_SOCKET_FILTER();
    std::vector<std::vector<std::string>> lists;
    for (int i = 0; i < SIDE_BY_SIDE; ++i)
        lists.push_back(ipv6_address_range("fd00:18:1::1:", i * 200, i * 200 + 199));
    expect_every_list(lists);
}

} // namespace
