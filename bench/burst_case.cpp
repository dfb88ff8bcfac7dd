// 50 replies that arrive together: error by position in the burst.
#include <map>

#include "bench.h"
#include "test_network.h"

void burst_accuracy(int runs)
{
    std::map<int, std::vector<double>> by_position;
    for (int run = 0; run < runs; ++run) {
        responder_process responder({"--burst", "50"});
        const run_figures figures = run_sweeps({address_range("198.18.4", 1, 50)});
        record_run("burst50", run, figures);
        for (const auto& t : compare_with_wire(figures.processes[0], figures.wire).targets)
            by_position[t.arrival].push_back(t.error_us);
    }
    std::vector<double> unstamped;
    for (int run = 0; run < runs; ++run) {
        responder_process responder({"--burst", "50"});
        unstamped.push_back(
            unstamped_answers(run_sweeps({address_range("198.18.4", 1, 50)}, 0, sweeper::counted)));
    }
    add_unstamped_row("burst of 50", unstamped);
    for (int position : {0, 9, 24, 49}) {
        if (!by_position.count(position))
            continue;
        const summary at = summarize(by_position[position]);
        const bool last = position == 49;
        add_row("rtt error, burst of 50: reply #" + std::to_string(position + 1), "us", at,
                "capture per target", last ? "|median| <= 10" : "",
                last ? std::fabs(at.median) <= 10 : -1);
    }
}
