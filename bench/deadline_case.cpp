// 200 silent hosts: how close to three seconds the run ends, with and
// without a flood of unrelated ICMP.
#include <memory>

#include "bench.h"
#include "test_network.h"

void deadline_precision(int runs, bool flood)
{
    std::vector<double> wall;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<responder_process> responder;
        if (flood)
            responder =
                std::make_unique<responder_process>(std::vector<std::string>{"--flood", "4"});
        const run_figures figures = run_sweeps({address_range("198.18.2", 1, 200)});
        record_run(flood ? "deadline_flood" : "deadline", run, figures);
        wall.push_back(figures.processes[0].wall_ms);
    }
    const summary w = summarize(wall);
    add_row(std::string("deadline, 200 silent") + (flood ? " + ICMP flood" : "") + ": exit", "ms",
            w, "process start", "3000 .. 3020", w.min >= 3000 && w.max <= 3020);
}
