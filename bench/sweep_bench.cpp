// Measures the command against the wire on the test network: sweep time,
// round-trip accuracy, deadline precision, sweeps beside each other, and
// the cost against a minimal sweep. Every figure is set beside its
// reference from the same run. Each case is a file of its own.
//
// sweep_bench OUTPUT_DIRECTORY [RUNS [CASES]]
//
// CASES is a comma-separated choice of near, far, burst, deadline, busy,
// parallel, cost, lan, cold (all by default).
//
// Needs the test network up (its name in the file TESTNET_NAME_FILE); the
// script bench/run builds, brings the network up and down, and calls this.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sweep_bench OUTPUT_DIRECTORY [RUNS]\n");
        return 2;
    }
    output_directory = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::string cases = argc > 3 ? std::string(",") + argv[3] + "," : "";
    auto chosen = [&](const char* name) {
        return cases.empty() || cases.find(std::string(",") + name + ",") != std::string::npos;
    };
    if (!open_records()) {
        std::perror(output_directory.c_str());
        return 1;
    }

    if (chosen("near"))
        sweep_time_and_near_accuracy(runs);
    if (chosen("far")) {
        far_accuracy(std::max(1, runs / 2), 50);
        far_accuracy(std::max(1, runs / 2), 200);
    }
    if (chosen("ipv6"))
        ipv6_accuracy(runs);
    if (chosen("burst"))
        burst_accuracy(std::max(1, runs / 2));
    if (chosen("deadline")) {
        deadline_precision(std::max(1, runs / 4), false);
        deadline_precision(std::max(1, runs / 4), true);
    }
    if (chosen("busy"))
        busy_host(std::max(1, runs / 2));
    if (chosen("parallel"))
        parallel_sweeps(std::max(1, runs / 4));
    if (chosen("cost"))
        cost(runs);
    if (chosen("lan"))
        lan_absent_neighbours(std::max(1, runs / 4));
    if (chosen("cold"))
        cold_stamps(runs);

    print_table();
    close_records();
    std::printf("\nraw figures: %s/runs.csv, %s/targets.csv\n", output_directory.c_str(),
                output_directory.c_str());
    return 0;
}
