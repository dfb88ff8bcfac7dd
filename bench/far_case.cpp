// Hosts 20 ms away: round-trip error, the first reply apart.

#include "bench.h"
#include "test_network.h"

void far_accuracy(int runs, int hosts)
{
    const std::string name = std::to_string(hosts) + " far (20 ms)";
    std::vector<double> errors, first;
    for (int run = 0; run < runs; ++run) {
        responder_process responder({"--delay", "20"});
        const run_figures figures = run_sweeps({address_range("198.18.4", 1, hosts)});
        record_run("far" + std::to_string(hosts), run, figures);
        for (const auto& t : compare_with_wire(figures.processes[0], figures.wire).targets) {
            errors.push_back(t.error_us);
            if (t.arrival == 0)
                first.push_back(t.error_us);
        }
    }
    const summary err = summarize(errors), abs_err = summarize(absolute(errors));
    add_row("rtt error, " + name + ": printed - wire", "us", err, "capture per target",
            "|median| <= 5", std::fabs(err.median) <= 5);
    add_row("rtt |error|, " + name, "us", abs_err, "capture per target", "p99 <= 20",
            abs_err.p99 <= 20);
    // Nothing waits before the first reply: without the kernel's stamp its
    // error would be the time the idle process takes to wake up.
    add_row("rtt error, " + name + ": first reply", "us", summarize(first), "capture per target",
            "", -1);
}
