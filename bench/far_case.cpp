// Hosts 20 ms away, of either family: round-trip error, the first reply
// apart.

#include "bench.h"
#include "test_network.h"

void far_accuracy(int runs, int hosts, responder_family family)
{
    const bool ipv6 = family == responder_family::ipv6;
    const std::string name = (ipv6 ? "IPv6 " : "") + std::to_string(hosts) + " far (20 ms)";
    const auto list = ipv6 ? ipv6_address_range("fd00:18:4::", 1, hosts)
                           : address_range("198.18.4", 1, hosts);
    std::vector<double> errors, first;
    for (int run = 0; run < runs; ++run) {
        responder_process responder({"--delay", "20"}, family);
        const run_figures figures = run_sweeps({list});
        record_run((ipv6 ? "ipv6far" : "far") + std::to_string(hosts), run, figures);
        for (const auto& t : compare_with_wire(figures.processes[0], figures.wire).targets) {
            errors.push_back(t.error_us);
            if (t.arrival == 0)
                first.push_back(t.error_us);
        }
    }
    std::vector<double> unstamped;
    for (int run = 0; run < runs; ++run) {
        responder_process responder({"--delay", "20"}, family);
        unstamped.push_back(unstamped_answers(run_sweeps({list}, 0, sweeper::counted)));
    }
    add_error_rows(name, errors);
    add_unstamped_row(name, unstamped);
    // Nothing waits before the first reply: without the kernel's stamp its
    // error would be the time the idle process takes to wake up.
    add_row("rtt error, " + name + ": first reply", "us", summarize(first), "capture per target",
            "", -1);
}
