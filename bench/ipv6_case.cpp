// IPv6 hosts near and 20 ms away: sweep time against the wire and the
// round-trip error, as for IPv4, against the same capture (an AF_PACKET
// socket sees ICMPv6 too); the far hosts are the far case's, in IPv6.
#include <algorithm>
#include <cstdio>

#include "bench.h"
#include "test_network.h"

void ipv6_accuracy(int runs)
{
    std::vector<double> wall, span, near_errors;
    for (int run = 0; run < runs; ++run) {
        const run_figures figures = run_sweeps({ipv6_address_range("fd00:18:1::", 1, 200)});
        record_run("ipv6near200", run, figures);
        const auto& p = figures.processes[0];
        const wire_view view = compare_with_wire(p, figures.wire);
        wall.push_back(p.wall_ms);
        span.push_back(static_cast<double>(view.last_in - view.first_out) / 1e6);
        for (const auto& t : view.targets)
            near_errors.push_back(t.error_us);
    }
    const summary w = summarize(wall), s = summarize(span);
    char reference[64];
    std::snprintf(reference, sizeof reference, "wire span median %.2f ms", s.median);
    add_row("IPv6 sweep 200 near: wall time", "ms", w, reference, "<= span + 2 ms",
            w.median <= s.median + 2.0);
    add_error_rows("IPv6 200 near", near_errors);
    std::vector<double> unstamped;
    for (int run = 0; run < runs; ++run)
        unstamped.push_back(unstamped_answers(
            run_sweeps({ipv6_address_range("fd00:18:1::", 1, 200)}, 0, sweeper::counted)));
    add_unstamped_row("IPv6 sweep 200 near", unstamped);

    far_accuracy(std::max(1, runs / 2), 50, responder_family::ipv6);
}
