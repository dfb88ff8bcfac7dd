// IPv6 hosts near and 20 ms away: sweep time against the wire and the
// round-trip error, as for IPv4, against the same capture (an AF_PACKET
// socket sees ICMPv6 too).
#include <algorithm>
#include <cstdio>

#include "bench.h"
#include "test_network.h"

namespace {

void errors_of(const run_figures& figures, std::vector<double>& errors, std::vector<double>* first)
{
    for (const auto& t : compare_with_wire(figures.processes[0], figures.wire).targets) {
        errors.push_back(t.error_us);
        if (first != nullptr && t.arrival == 0)
            first->push_back(t.error_us);
    }
}

void add_error_rows(const std::string& name, const std::vector<double>& errors)
{
    const summary err = summarize(errors), abs_err = summarize(absolute(errors));
    add_row("rtt error, " + name + ": printed - wire", "us", err, "capture per target",
            "|median| <= 5", std::fabs(err.median) <= 5);
    add_row("rtt |error|, " + name, "us", abs_err, "capture per target", "p99 <= 20",
            abs_err.p99 <= 20);
}

} // namespace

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
        errors_of(figures, near_errors, nullptr);
    }
    const summary w = summarize(wall), s = summarize(span);
    char reference[64];
    std::snprintf(reference, sizeof reference, "wire span median %.2f ms", s.median);
    add_row("IPv6 sweep 200 near: wall time", "ms", w, reference, "<= span + 2 ms",
            w.median <= s.median + 2.0);
    add_error_rows("IPv6 200 near", near_errors);

    std::vector<double> far_errors, first;
    for (int run = 0; run < std::max(1, runs / 2); ++run) {
        responder_process responder({"--delay", "20"}, responder_family::ipv6);
        const run_figures figures = run_sweeps({ipv6_address_range("fd00:18:4::", 1, 50)});
        record_run("ipv6far50", run, figures);
        errors_of(figures, far_errors, &first);
    }
    add_error_rows("IPv6 50 far (20 ms)", far_errors);
    add_row("rtt error, IPv6 50 far (20 ms): first reply", "us", summarize(first),
            "capture per target", "", -1);
}
