// 200 near hosts: sweep time against the wire, round-trip error, cost.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bench.h"
#include "test_network.h"

namespace {

// How far apart the process's requests left, one after the other.
std::vector<double> request_gaps_us(const process_figures& process, const wire_capture& wire)
{
    const unsigned identifier = wire_identifier(process, wire);
    std::vector<long long> out;
    for (const auto& p : wire.packets)
        if (p.outgoing && p.type == 8 && p.identifier == identifier)
            out.push_back(p.nanoseconds);
    std::sort(out.begin(), out.end());
    std::vector<double> gaps;
    for (std::size_t i = 1; i < out.size(); ++i)
        gaps.push_back(static_cast<double>(out[i] - out[i - 1]) / 1000.0);
    return gaps;
}

} // namespace

void sweep_time_and_near_accuracy(int runs)
{
    std::vector<double> wall, span, excess, errors, cpu, rss, gaps;
    for (int run = 0; run < runs; ++run) {
        const run_figures figures = run_sweeps({address_range("198.18.1", 1, 200)});
        record_run("near200", run, figures);
        const auto& p = figures.processes[0];
        const wire_view view = compare_with_wire(p, figures.wire);
        const double span_ms = static_cast<double>(view.last_in - view.first_out) / 1e6;
        wall.push_back(p.wall_ms);
        span.push_back(span_ms);
        excess.push_back(p.wall_ms - span_ms);
        cpu.push_back(p.user_us + p.system_us);
        rss.push_back(static_cast<double>(p.max_rss_kb));
        for (const auto& t : view.targets)
            errors.push_back(t.error_us);
        for (double gap : request_gaps_us(p, figures.wire))
            gaps.push_back(gap);
    }
    const summary w = summarize(wall), s = summarize(span), e = summarize(excess);
    char reference[64];
    std::snprintf(reference, sizeof reference, "wire span median %.2f ms", s.median);
    add_row("sweep 200 near: wall time", "ms", w, reference, "<= span + 2 ms",
            w.median <= s.median + 2.0);
    add_row("sweep 200 near: wire span", "ms", s, "capture", "", -1);
    add_row("sweep 200 near: gap between requests on the wire", "us", summarize(gaps), "capture",
            "", -1);
    add_row("sweep 200 near: wall - span", "ms", e, "per run", "median <= 2", e.median <= 2.0);
    add_error_rows("200 near", errors);
    add_row("cost, 200 targets: user + system CPU", "us", summarize(cpu), "getrusage", "", -1);
    add_row("cost, 200 targets: peak resident", "KiB", summarize(rss), "getrusage", "", -1);
    std::vector<double> unstamped;
    for (int run = 0; run < runs; ++run)
        unstamped.push_back(unstamped_answers(
            run_sweeps({address_range("198.18.1", 1, 200)}, 0, sweeper::counted)));
    add_unstamped_row("sweep 200 near", unstamped);
}
