// Answers missed among 200 near hosts while other ICMP fills the host.
#include <cstdio>

#include <unistd.h>

#include "bench.h"
#include "test_network.h"

namespace {

struct busy_case {
    const char* name;
    char flood_role;                // where the flood runs
    std::vector<std::string> flood; // its arguments
    unsigned pause_seconds;
};

} // namespace

void busy_host(int runs)
{
    const std::vector<std::string> unlisted = {"198.18.4.250", "198.18.4.251", "198.18.4.252"};
    std::vector<std::string> unrelated = {"unrelated", "198.18.3.1", "0"};
    unrelated.insert(unrelated.end(), unlisted.begin(), unlisted.end());
    const busy_case cases[] = {
        {"busy: flood ping beside", 'c', {"ping", "198.18.1.250", "0"}, 0},
        {"busy: flood ping, list paused 1 s", 'c', {"ping", "198.18.1.250", "0"}, 1},
        {"busy: unrelated ICMP from 3 unlisted", 'r', unrelated, 0},
    };
    const std::vector<std::string> hosts = address_range("198.18.1", 1, 200);
    for (const auto& c : cases) {
        std::vector<double> missed, foreign, rates;
        for (int run = 0; run < runs; ++run) {
            std::vector<std::string> flood_arguments = c.flood;
            flood_arguments[2] = std::to_string(c.pause_seconds + 2);
            flood_process flood(c.flood_role, flood_arguments);
            usleep(200'000); // the flood is under way before the sweep starts
            const run_figures figures = run_sweeps({hosts}, c.pause_seconds);
            rates.push_back(flood.finish());
            record_run(c.name, run, figures);
            const list_figures against = against_list(figures.processes[0], hosts);
            missed.push_back(against.missed);
            foreign.push_back(against.foreign);
        }
        const summary m = summarize(missed), f = summarize(foreign), r = summarize(rates);
        char reference[64];
        std::snprintf(reference, sizeof reference, "flood %.0f/s", r.median);
        add_row(std::string(c.name) + ": missed of 200", "count", m, reference, "0", m.max == 0);
        add_row(std::string(c.name) + ": lines not of list", "count", f, "own list", "0",
                f.max == 0);
    }
}
