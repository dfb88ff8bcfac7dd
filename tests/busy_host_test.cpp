// The command on a host that carries other ICMP traffic: another program's
// flood ping, unrelated ICMP from unlisted hosts, and sweeps beside each
// other. Every raw ICMP socket gets a copy of all of it; the command must
// still report every host that answered, every time.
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
    for (int i = 0; i < 2; ++i) {
        child_process command = spawn_process(command_on_client());
        const std::string list = as_input(listed_hosts());
        ASSERT_EQ(write(command.input, list.data(), list.size()), static_cast<ssize_t>(list.size()));
        sleep(1);
        expect_every_host(parse_sweep(finish_process(command, "", SWEEP_TIMEOUT)), listed_hosts());
    }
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
    constexpr int SWEEPS = 25;
    std::vector<std::vector<std::string>> lists;
    std::vector<child_process> commands;
    for (int i = 0; i < SWEEPS; ++i) {
        lists.push_back(wide_address_range(i * 200, 200));
        commands.push_back(spawn_process(command_on_client()));
    }
    // Every list goes in before any result is read, so that the sweeps run
    // together.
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
