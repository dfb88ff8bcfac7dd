// Sweeps side by side, each with a list of its own.
#include <algorithm>

#include "bench.h"
#include "test_network.h"

void parallel_sweeps(int runs)
{
    for (int processes : {1, 2, 5, 10, 25, 50}) {
        std::vector<double> wall, missed, foreign, drops, queue;
        for (int run = 0; run < runs; ++run) {
            std::vector<std::vector<std::string>> lists;
            for (int i = 0; i < processes; ++i)
                lists.push_back(wide_address_range(i * 200, 200));
            const run_figures figures = run_sweeps(lists);
            record_run("parallel" + std::to_string(processes), run, figures);
            double slowest = 0, missed_here = 0, foreign_here = 0;
            for (std::size_t i = 0; i < lists.size(); ++i) {
                slowest = std::max(slowest, figures.processes[i].wall_ms);
                const list_figures against = against_list(figures.processes[i], lists[i]);
                missed_here += against.missed;
                foreign_here += against.foreign;
            }
            wall.push_back(slowest);
            missed.push_back(missed_here);
            foreign.push_back(foreign_here);
            drops.push_back(static_cast<double>(figures.wire.drops));
            queue.push_back(static_cast<double>(figures.wire.deepest_queue) / 1024.0);
        }
        const std::string name = "parallel " + std::to_string(processes) + " x 200";
        const summary m = summarize(missed), f = summarize(foreign);
        add_row(name + ": wall of slowest", "ms", summarize(wall), "process start", "", -1);
        add_row(name + ": targets missed", "count", m, "own list", "0", m.max == 0);
        add_row(name + ": lines not of own list", "count", f, "own list", "0", f.max == 0);
        add_row(name + ": raw socket drops seen", "count", summarize(drops), "/proc/net/raw", "",
                -1);
        add_row(name + ": deepest receive queue", "KiB", summarize(queue), "/proc/net/raw", "", -1);
        if (processes != 50)
            continue;
        std::vector<double> unstamped;
        for (int run = 0; run < runs; ++run) {
            std::vector<std::vector<std::string>> lists;
            for (int i = 0; i < processes; ++i)
                lists.push_back(wide_address_range(i * 200, 200));
            unstamped.push_back(unstamped_answers(run_sweeps(lists, 0, sweeper::counted)));
        }
        add_unstamped_row(name + ", all sweeps", unstamped);
    }
}
