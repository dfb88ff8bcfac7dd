// A first contact through a router: the client holds no link address for
// it, so the kernel holds every request while it asks, and lets them all
// out together when the answer comes; their transmit stamps and the
// replies then reach the command's queue faster than it reads. On a bed of
// its own: NAME-c, the client, and NAME-r, the router, whose kernel answers
// the echo requests of 200 hosts behind it, and whose ARP and neighbour
// answers come from tests/support/neighbour_answerer.cpp, when the test
// says.
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/command_under_test.h"
#include "support/failing_call.h"
#include "support/output_counter.h"
#include "support/sweep.h"
#include "support/test_network.h"

namespace {

constexpr double TIMEOUT = 15;
constexpr int HOSTS = 200;

struct bed_family {
    const char* name;
    std::vector<std::string> hosts;
};

const bed_family FAMILIES[] = {
    {"IPv4", address_range("198.18.21", 1, HOSTS)},
    {"IPv6", ipv6_address_range("fd00:48:1::", 1, HOSTS)},
};

bool shell(const std::string& commands)
{
    return std::system(("set -e\n" + commands).c_str()) == 0;
}

// One ethtool setting of a link inside a namespace, by the ioctl ethtool
// makes, in a child that enters the namespace.
bool set_link_feature(const std::string& network_namespace, const char* link, unsigned command,
                      unsigned value)
{
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int handle = open(("/run/netns/" + network_namespace).c_str(), O_RDONLY | O_CLOEXEC);
        const int socket = handle >= 0 && setns(handle, CLONE_NEWNET) == 0
                               ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)
                               : -1;
        ethtool_value setting{command, value};
        ifreq request{};
        const int length = std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", link);
        const bool whole = length > 0 && static_cast<std::size_t>(length) < sizeof request.ifr_name;
        request.ifr_data = reinterpret_cast<char*>(&setting);
        _exit(socket >= 0 && whole && ioctl(socket, SIOCETHTOOL, &request) == 0 ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The client ($C) at 198.18.20.1 and fd00:48::1 on tor; the router ($R) at
// 198.18.20.2 and fd00:48::2 on toc, with the hosts 198.18.21.0/24 and
// fd00:48:1::/64 on a local route each.
constexpr const char* BED_COMMANDS = R"(ip netns add $C
ip netns add $R
ip -n $C link set lo up
ip -n $R link set lo up
ip link add name tor address 02:e5:00:00:30:01 netns $C type veth \
    peer name toc address 02:e5:00:00:30:02 netns $R
ip netns exec $C sysctl -qw net.ipv6.conf.tor.accept_dad=0
ip netns exec $R sysctl -qw net.ipv6.conf.toc.accept_dad=0
ip -n $C addr add 198.18.20.1/24 dev tor
ip -n $R addr add 198.18.20.2/24 dev toc
ip -n $C addr add fd00:48::1/64 dev tor nodad
ip -n $R addr add fd00:48::2/64 dev toc nodad
ip -n $C link set tor up
ip -n $R link set toc up
ip -n $R route add local 198.18.21.0/24 dev lo
ip -n $R -6 route add local fd00:48:1::/64 dev lo
ip -n $C route add 198.18.21.0/24 via 198.18.20.2
ip -n $C -6 route add fd00:48:1::/64 via fd00:48::2
ip -n $R neigh replace 198.18.20.1 lladdr 02:e5:00:00:30:01 dev toc nud permanent
ip -n $R neigh replace fd00:48::1 lladdr 02:e5:00:00:30:01 dev toc nud permanent
)";

// The router's kernel answers no ARP request and no neighbour solicitation.
constexpr const char* ROUTER_RULES = R"(table arp answerer {
    chain input {
        type filter hook input priority 0; policy drop;
    }
}
table ip6 answerer {
    chain input {
        type filter hook input priority 0;
        icmpv6 type nd-neighbor-solicit drop
    }
}
)";

// The client and the router, built for the test and torn down after it.
// The router keeps the client's link addresses fixed, and its kernel
// answers no ARP request or neighbour solicitation on the link (nftables),
// so the answerer alone tells the client where the router is. The client's
// link takes frames in through NAPI (GRO on; TSO off on the router's side,
// which makes its frames eligible), as a real device does: the router's
// replies are then taken in turn with the requests. Taken through the
// processor's backlog instead they would all wait behind the requests,
// each charged meanwhile to the kernel's own ICMP socket, whose send buffer
// holds 159.
struct router_bed {
    std::string name;
    bool in_place = false;

    router_bed()
    {
        unsigned random = 0;
        std::ifstream("/dev/urandom").read(reinterpret_cast<char*>(&random), sizeof random);
        std::ostringstream text;
        text << "eswf" << std::hex << getpid() << (random & 0xFFFFFF);
        name = text.str();
        const std::string c = name + "-c", r = name + "-r";
        in_place = shell("C=" + c + " R=" + r + "\n" + BED_COMMANDS) &&
                   nft_in(r, ROUTER_RULES) == 0 && set_link_feature(c, "tor", ETHTOOL_SGRO, 1) &&
                   set_link_feature(r, "toc", ETHTOOL_STSO, 0);
    }
    router_bed(const router_bed&) = delete;
    router_bed& operator=(const router_bed&) = delete;
    ~router_bed()
    {
        for (const char* role : {"-c", "-r"})
            shell("if [ -e /run/netns/" + name + role + " ]; then ip netns pids " + name + role +
                  " | xargs -r kill -9; ip netns del " + name + role + "; fi");
    }

    std::string client() const { return name + "-c"; }

    // The client forgets the router's link address, as after a boot.
    bool forget_neighbours() const
    {
        return shell("ip -n " + client() + " neigh flush dev tor\nip -n " + client() +
                     " -6 neigh flush dev tor");
    }
};

// The processor the test and what it starts may run on first: the command
// and the answerer are put on the same one, where the answer is taken in
// and the held requests let out, so that the command cannot read while the
// kernel works through them.
int shared_processor()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            return cpu;
    return 0;
}

void run_on(int processor)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(processor, &only);
    sched_setaffinity(0, sizeof only, &only);
}

// The router's link-address answers while it lives.
struct answerer_process {
    child_process child;
    bool ready = false;

    answerer_process(const router_bed& bed, long delay_microseconds, int unanswered)
    {
        spawn_options options;
        options.program = NEIGHBOUR_ANSWERER_PATH;
        options.arguments = {"neighbour_answerer",
                             "toc",
                             "198.18.20.2",
                             "fd00:48::2",
                             std::to_string(delay_microseconds),
                             std::to_string(unanswered),
                             "30"};
        options.network_namespace = bed.name + "-r";
        const int processor = shared_processor();
        options.before_exec = [processor] { run_on(processor); };
        child = spawn_process(options);
        ready = read_output_line(child, 5) == "ready";
    }
    answerer_process(const answerer_process&) = delete;
    answerer_process& operator=(const answerer_process&) = delete;
    ~answerer_process()
    {
        kill(child.pid, SIGKILL);
        finish_process(child, "", 5);
    }
};

// The drops the kernel counted on the process's raw sockets of both
// families (the last field of /proc/net/raw and raw6, read in its own
// network namespace).
long raw_socket_drops(pid_t process)
{
    long drops = 0;
    for (const char* table : {"raw", "raw6"}) {
        std::ifstream lines("/proc/" + std::to_string(process) + "/net/" + table);
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            const std::size_t last = line.find_last_not_of(' ');
            const std::size_t field = line.find_last_of(' ', last);
            if (last != std::string::npos && field != std::string::npos)
                drops += std::strtol(line.c_str() + field + 1, nullptr, 10);
        }
    }
    return drops;
}

struct watched_sweep {
    process_result process;
    long drops = -1; // the most counted at any write of the output; -1 unknown
    int held = -1;   // reads held, or -1 where no supervisor watched
};

// One sweep of the bed's hosts from the client, on the shared processor,
// its calls watched by a supervisor: at every write of its output the
// drops of its sockets are read, while they are open and it is held; with
// hold_seconds, its first read after the last send is held that long. A
// command of another architecture, which the tests' seccomp filters do not
// reach, runs unwatched where nothing is to be held, its drops unknown.
watched_sweep sweep_watched(const router_bed& bed, const std::vector<std::string>& hosts,
                            double hold_seconds)
{
    spawn_options options = command_options(command_path(), bed.client());
    const int processor = shared_processor();
    const bool sends_and_reads = hold_seconds > 0;
    const bool watched = sends_and_reads || command_is_of_this_machine();
    options.before_exec = [processor, sends_and_reads, watched] {
        run_on(processor);
        if (watched && !hold_run_calls_for_supervisor(sends_and_reads))
            _exit(77);
    };
    child_process command = spawn_process(options);
    watched_sweep result;
    if (!watched) {
        result.process = finish_process(command, as_input(hosts), TIMEOUT);
        return result;
    }
    long drops = 0;
    const pid_t pid = command.pid;
    std::thread supervisor([&] {
        result.held = watch_run_calls(
            pid, hosts.size(), hold_seconds,
            [&] { drops = std::max(drops, raw_socket_drops(pid)); }, TIMEOUT);
    });
    result.process = finish_process(command, as_input(hosts), TIMEOUT);
    supervisor.join();
    result.drops = drops;
    return result;
}

// Every host reported, once, and nothing dropped.
void expect_every_host(const watched_sweep& watched, const std::vector<std::string>& hosts)
{
    const sweep result = parse_sweep(watched.process);
    EXPECT_EQ(result.order.size(), hosts.size()) << "hosts reported";
    if (result.order.size() == hosts.size()) {
        EXPECT_EQ(sorted(result.order), sorted(hosts));
    }
    if (watched.drops >= 0) {
        EXPECT_EQ(watched.drops, 0) << "datagrams the kernel dropped for want of room";
    }
}

bool can_build_bed()
{
    return geteuid() == 0 && have_nftables();
}

// Each answer comes after the time given, or only to the kernel's retry a
// second after its first request, which is left unanswered.
struct answer_case {
    const char* name;
    long delay_microseconds;
    int unanswered;
};

const answer_case ANSWERS[] = {
    {"answered after 0.1 ms", 100, 0},
    {"answered after 1 ms", 1000, 0},
    {"answered after 10 ms", 10'000, 0},
    {"only the retry answered", 100, 1},
};

constexpr int RUNS = 3;

TEST(FirstContact, EveryAnswerIsKeptWhenTheRouterIsFirstAsked)
{
    if (!can_build_bed())
        GTEST_SKIP() << "needs root and nft";
    const router_bed bed;
    ASSERT_TRUE(bed.in_place) << "the bed could not be built";
    for (const bed_family& family : FAMILIES) {
        for (const answer_case& answer : ANSWERS) {
            for (int run = 0; run < RUNS; ++run) {
                SCOPED_TRACE(std::string(family.name) + ", " + answer.name + ", run " +
                             std::to_string(run + 1));
                ASSERT_TRUE(bed.forget_neighbours());
                const answerer_process answerer(bed, answer.delay_microseconds, answer.unanswered);
                ASSERT_TRUE(answerer.ready) << "the answerer did not start";
                const watched_sweep watched = sweep_watched(bed, family.hosts, 0);
                if (watched.process.status == 77)
                    GTEST_SKIP() << "no seccomp supervisor can watch the command here";
                if (command_is_of_this_machine()) {
                    ASSERT_GE(watched.held, 0) << "no supervisor watched the command";
                }
                expect_every_host(watched, family.hosts);
            }
        }
    }
}

// A run kept off the processor between its last send and its first read
// (here held by a supervisor, for 300 ms), while the router's answer lets
// every request out and every reply comes in, finds them all still queued.
TEST(FirstContact, ARunHeldBeforeItsFirstReadLosesNothing)
{
    if (!can_build_bed())
        GTEST_SKIP() << "needs root and nft";
    const router_bed bed;
    ASSERT_TRUE(bed.in_place) << "the bed could not be built";
    for (const bed_family& family : FAMILIES) {
        SCOPED_TRACE(family.name);
        ASSERT_TRUE(bed.forget_neighbours());
        // Long enough for every request to be handed over first.
        const answerer_process answerer(bed, 10'000, 0);
        ASSERT_TRUE(answerer.ready) << "the answerer did not start";
        const watched_sweep watched = sweep_watched(bed, family.hosts, 0.3);
        if (watched.process.status == 77)
            GTEST_SKIP() << "the tests' seccomp filters do not reach the command's architecture";
        ASSERT_EQ(watched.held, 1) << "the first read after the sends was not held";
        expect_every_host(watched, family.hosts);
    }
}

// The receive buffer is asked for, not needed: a system that refuses it
// (here a seccomp filter of the test's, for that option alone) leaves a
// short list's run as it was.
TEST(ReceiveRoom, RefusedBufferSizeLeavesTheRunAsItWas)
{
    spawn_options options = command_options(command_path(), "");
    options.before_exec = [] {
        if (!fail_socket_option(SO_RCVBUF, EPERM))
            _exit(77);
    };
    const process_result process = run_process(options, "127.0.0.1\n::1\n", TIMEOUT);
    if (process.status == 77)
        GTEST_SKIP() << "the test's seccomp filter does not reach the command's architecture";
    const sweep result = parse_sweep(process);
    EXPECT_EQ(sorted(result.order), (std::vector<std::string>{"127.0.0.1", "::1"}));
}

} // namespace
