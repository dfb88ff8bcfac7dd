// What only IPv6 targets meet on the test network: an on-link neighbour
// whose neighbour discovery reaches the raw socket, zones, the limit shared
// with IPv4 lines, and a run without the ICMPv6 socket. The IPv6 cases of
// the probe run and of the busy host stand beside the IPv4 ones.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "command_under_test.h"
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

void expect_every_host(const sweep& result, const std::vector<std::string>& hosts)
{
    EXPECT_EQ(sorted(result.order), sorted(hosts));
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
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "the test's seccomp filter is written for this machine's calls, "
                        "not the command's architecture";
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

// The IPv6 socket opened but could not be set up (its bind, say): it is
// closed, and the run is the IPv4 one alone, as without the socket. The
// command's sockets are descriptors 3 (IPv4) and 4 (IPv6).
TEST(Ipv6ProbeRun, WithoutItsSocketSetUpOnlyTheIpv4RunIsLeft)
{
    if (!command_is_of_this_machine())
        GTEST_SKIP() << "the test's seccomp filter is written for this machine's calls, "
                        "not the command's architecture";
    constexpr unsigned IPV6_SOCKET = 4;
    spawn_options options = command_on_client();
    options.before_exec = [] {
        if (!fail_system_call_with(SYS_bind, IPV6_SOCKET, EADDRINUSE))
            _exit(126);
    };
    const process_result result = run_process(options, "fd00:18:1::1\n198.18.1.1\n", SWEEP_TIMEOUT);
    EXPECT_EQ(result.status, 0);
    const std::string lead = "IPv6 addresses not probed: ";
    ASSERT_EQ(result.errors.substr(0, lead.size()), lead) << result.errors;
    EXPECT_TRUE(is_failure_line(result.errors.substr(lead.size()), "bind", EADDRINUSE));
    process_result rest = result;
    rest.errors.clear();
    const sweep parsed = parse_sweep(rest);
    EXPECT_EQ(parsed.order, std::vector<std::string>{"198.18.1.1"});
    EXPECT_LT(result.seconds, 2.0) << "waited for a target that was never probed";
}

} // namespace
