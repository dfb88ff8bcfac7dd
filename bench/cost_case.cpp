// What a sweep costs: the command against a minimal sweep of the same 200
// near hosts, run in turns; the system calls of each; the CPU per target as
// the list grows; and the CPU of a far sweep.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "bench.h"
#include "test_network.h"

namespace {

// One pair's ratio lies a quarter either way on a shared machine: the
// median of 30 pairs moved by 6 % from run to run here, that of 100 by 2 %.
constexpr int PAIRS = 100;

process_figures timed(const std::string& program, const std::string& list)
{
    const std::string report = output_directory + "/report-cost";
    child_process run = start_timed({program}, list, report);
    return finish_timed(run, report);
}

double cpu_of(const process_figures& figures)
{
    return figures.user_us + figures.system_us;
}

// The system calls of one sweep and every process it starts, by strace.
double system_calls(const std::string& program, const std::string& list)
{
    const std::string counts = output_directory + "/strace-counts";
    spawn_options options;
    options.program = STRACE_PATH;
    options.arguments = {"strace", "-f", "-c", "-o", counts, program};
    options.network_namespace = test_namespace('c');
    options.before_exec = [list] {
        const int file = open(list.c_str(), O_RDONLY);
        if (file < 0 || dup2(file, 0) < 0)
            _exit(126);
    };
    child_process strace = spawn_process(options);
    finish_process(strace, "", 20);
    std::ifstream in(counts);
    std::string line;
    double total = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string percent, seconds, per_call, calls, errors, name;
        if (fields >> percent >> seconds >> per_call >> calls &&
            line.find(" total") != std::string::npos)
            total = std::stod(calls);
    }
    std::remove(counts.c_str());
    return total;
}

void against_minimal_sweep()
{
    const auto hosts = address_range("198.18.1", 1, 200);
    const std::string list = write_list(hosts, 900);
    std::vector<double> wall_ratio, cpu_ratio, command_cpu, minimal_cpu, missed;
    for (int pair = 0; pair < PAIRS; ++pair) {
        // Turn about, so that neither always runs on a warmer machine.
        process_figures command, minimal;
        if (pair % 2 == 0) {
            command = timed(command_under_bench(), list);
            minimal = timed(MINIMAL_SWEEP_PATH, list);
        } else {
            minimal = timed(MINIMAL_SWEEP_PATH, list);
            command = timed(command_under_bench(), list);
        }
        // In percent, so that the table's one decimal shows the difference.
        wall_ratio.push_back(100.0 * command.wall_ms / minimal.wall_ms);
        cpu_ratio.push_back(100.0 * cpu_of(command) / cpu_of(minimal));
        command_cpu.push_back(cpu_of(command));
        minimal_cpu.push_back(cpu_of(minimal));
        missed.push_back(against_list(command, hosts).missed);
    }
    const summary wall = summarize(wall_ratio), cpu = summarize(cpu_ratio);
    add_row("cost, 200 near: wall, command / minimal sweep", "%", wall, "minimal, turn about",
            "<= 100 (stretch 80)", wall.median <= 100.0);
    add_row("cost, 200 near: CPU, command / minimal sweep", "%", cpu, "minimal, turn about",
            "<= 100 (stretch 80)", cpu.median <= 100.0);
    add_row("cost, 200 near: command CPU", "us", summarize(command_cpu), "getrusage", "", -1);
    add_row("cost, 200 near: minimal sweep CPU", "us", summarize(minimal_cpu), "getrusage", "", -1);
    const summary m = summarize(missed);
    add_row("cost, 200 near: command missed", "count", m, "own list", "0", m.max == 0);

    std::vector<double> command_calls, minimal_calls;
    for (int run = 0; run < 3; ++run) {
        command_calls.push_back(system_calls(command_under_bench(), list) / 200.0);
        minimal_calls.push_back(system_calls(MINIMAL_SWEEP_PATH, list) / 200.0);
    }
    const summary calls = summarize(command_calls);
    add_row("cost, 200 near: command system calls per target", "calls", calls, "strace -c -f",
            "<= 3 (stretch 1.5)", calls.median <= 3.0);
    add_row("cost, 200 near: minimal sweep system calls per target", "calls",
            summarize(minimal_calls), "strace -c -f", "", -1);
    std::remove(list.c_str());
}

void cpu_per_target(int runs)
{
    for (int targets : {50, 100, 200}) {
        const std::string list = write_list(address_range("198.18.1", 1, targets), 901);
        std::vector<double> per_target;
        for (int run = 0; run < runs; ++run)
            per_target.push_back(cpu_of(timed(command_under_bench(), list)) / targets);
        add_row("cost, " + std::to_string(targets) + " near: CPU per target", "us",
                summarize(per_target), "getrusage", "", -1);
        std::remove(list.c_str());
    }
}

// Both families in one list: grouped, as a list of IPv4 hosts then one of
// IPv6 hosts, and alternating, as the two addresses of dual-stack hosts.
void mixed_cost(int runs)
{
    const auto ipv4 = address_range("198.18.1", 1, 100);
    const auto ipv6 = ipv6_address_range("fd00:18:1::", 1, 100);
    std::vector<std::string> grouped = ipv4, alternating;
    grouped.insert(grouped.end(), ipv6.begin(), ipv6.end());
    for (std::size_t i = 0; i < ipv4.size(); ++i) {
        alternating.push_back(ipv4[i]);
        alternating.push_back(ipv6[i]);
    }
    for (const auto& [name, hosts] :
         {std::pair{"grouped", grouped}, {"alternating", alternating}}) {
        const std::string list = write_list(hosts, 903);
        std::vector<double> cpu, missed, calls;
        for (int run = 0; run < runs; ++run) {
            const process_figures figures = timed(command_under_bench(), list);
            cpu.push_back(cpu_of(figures));
            missed.push_back(against_list(figures, hosts).missed);
        }
        for (int run = 0; run < 3; ++run)
            calls.push_back(system_calls(command_under_bench(), list) / 200.0);
        const std::string row = std::string("cost, 100 IPv4 + 100 IPv6 near, ") + name + ": ";
        add_row(row + "command CPU", "us", summarize(cpu), "getrusage", "", -1);
        const summary c = summarize(calls);
        add_row(row + "system calls per target", "calls", c, "strace -c -f", "<= 3",
                c.median <= 3.0);
        const summary m = summarize(missed);
        add_row(row + "missed", "count", m, "own list", "0", m.max == 0);
        std::remove(list.c_str());
    }
}

void far_cpu(int runs)
{
    const std::string list = write_list(address_range("198.18.4", 1, 200), 902);
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
        responder_process responder({"--delay", "20"});
        cpu.push_back(cpu_of(timed(command_under_bench(), list)));
    }
    add_row("cost, 200 far (20 ms): command CPU", "us", summarize(cpu), "getrusage", "", -1);
    std::remove(list.c_str());
}

} // namespace

void cost(int runs)
{
    against_minimal_sweep();
    cpu_per_target(runs);
    far_cpu(std::max(1, runs / 2));
    mixed_cost(runs);
}
