// The command on a LAN as a user's is (scripts/testnet, NAME-l): neighbours
// learnt as requests go out, most addresses absent, other traffic that
// draws ICMP errors, and a host that rejects echo.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_under_test.h"
#include "support/output_counter.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

sweep run_sweep(const std::vector<std::string>& targets)
{
    return run_sweep(targets, command_options(command_path(), test_namespace('c')));
}

// One family's hosts of the LAN.
struct lan_family {
    const char* name;
    std::string live;      // answers echo
    std::string silent;    // ignores echo, and answers UDP with port unreachables
    std::string rejecting; // rejects echo as administratively prohibited
    std::vector<std::string> (*absent)(int count);
    std::string echo_requests; // an nft match for the family's requests to the LAN
};

const lan_family FAMILIES[] = {
    {"IPv4", "198.18.6.2", "198.18.6.3", "198.18.6.4",
     [](int count) { return address_range("198.18.6", 10, 9 + count); },
     "ip daddr 198.18.6.0/24 icmp type echo-request"},
    {"IPv6", "fd00:18:7::2", "fd00:18:7::3", "fd00:18:7::4",
     [](int count) { return ipv6_address_range("fd00:18:7::", 0x10, 0xF + count); },
     "ip6 daddr fd00:18:7::/64 icmpv6 type echo-request"},
};

TEST(Lan, AbsentNeighboursHoldNoRequestBack)
{
    if (!have_nftables())
        GTEST_SKIP() << "nft is not installed";
    for (const lan_family& family : FAMILIES) {
        for (int absent : {0, 150, 199}) {
            SCOPED_TRACE(std::string(family.name) + ", " + std::to_string(absent) + " absent");
            const output_counter counter(test_namespace('c'), {family.echo_requests});
            ASSERT_TRUE(counter.in_place);
            const sweep result = run_sweep(concat(family.absent(absent), {family.live}));
            EXPECT_EQ(result.order, std::vector<std::string>{family.live});
            EXPECT_EQ(counter.packets(), std::vector<long>{absent + 1})
                << "requests handed to the kernel";
            if (absent == 0) {
                EXPECT_LT(result.process.seconds, 2.0);
            }
        }
    }
}

TEST(Lan, PortUnreachablesForOtherTrafficAreNoAnswer)
{
    for (const lan_family& family : FAMILIES) {
        SCOPED_TRACE(family.name);
        flood_process udp('c', {"udp", family.silent, "5"});
        const sweep result = run_sweep({family.silent, family.live});
        EXPECT_EQ(result.order, std::vector<std::string>{family.live});
        EXPECT_GE(result.process.seconds, 2.95) << "a port unreachable ended the run";
        EXPECT_GT(udp.finish(), 100) << "the UDP that draws the errors never went";
    }
}

TEST(Lan, AnAdministrativelyProhibitedEchoIsAnAnswer)
{
    for (const lan_family& family : FAMILIES) {
        SCOPED_TRACE(family.name);
        const sweep result = run_sweep({family.rejecting});
        ASSERT_EQ(result.order, std::vector<std::string>{family.rejecting});
        // The first request waits for address resolution on the way out.
        EXPECT_LT(result.times.at(family.rejecting)[0], 20'000u);
        EXPECT_LT(result.process.seconds, 2.0);
    }
}

TEST(Lan, NothingIsSentToAMulticastGroup)
{
    if (!have_nftables())
        GTEST_SKIP() << "nft is not installed";
    const output_counter counter(test_namespace('c'),
                                 {"ip daddr 224.0.0.0/4",
                                  "ip6 daddr ff00::/8 icmpv6 type echo-request"});
    ASSERT_TRUE(counter.in_place);
    const sweep result = run_sweep({"224.0.0.1", "198.18.6.2", "ff02::1%tol", "fd00:18:7::2"});
    EXPECT_EQ(sorted(result.order), sorted({"198.18.6.2", "fd00:18:7::2"}));
    EXPECT_LT(result.process.seconds, 2.0) << "waited for a group to answer";
    EXPECT_EQ(counter.packets(), (std::vector<long>{0, 0}));
}

} // namespace
