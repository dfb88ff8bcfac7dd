// The one table of figures, and the raw figures as CSV beside it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench.h"

namespace {

struct table_row {
    std::string figure, unit;
    summary value;
    std::string reference, target;
    int verdict;
};

std::vector<table_row> table;
std::FILE* runs_csv;
std::FILE* targets_csv;

} // namespace

summary summarize(std::vector<double> values)
{
    summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        const double nearest = std::round(q * static_cast<double>(values.size() - 1));
        return values[std::min(values.size() - 1, static_cast<std::size_t>(nearest))];
    };
    s.median = at(0.5);
    s.p99 = at(0.99);
    s.min = values.front();
    s.max = values.back();
    return s;
}

std::vector<double> absolute(std::vector<double> values)
{
    for (double& v : values)
        v = std::fabs(v);
    return values;
}

void add_row(const std::string& figure, const std::string& unit, const summary& value,
             const std::string& reference, const std::string& target, int verdict)
{
    table.push_back({figure, unit, value, reference, target, verdict});
}

void add_error_rows(const std::string& name, const std::vector<double>& errors,
                    const std::string& reference)
{
    const summary err = summarize(errors), abs_err = summarize(absolute(errors));
    add_row("rtt error, " + name + ": printed - wire", "us", err, reference, "|median| <= 5",
            std::fabs(err.median) <= 5);
    add_row("rtt |error|, " + name, "us", abs_err, reference, "p99 <= 20", abs_err.p99 <= 20);
}

void add_unstamped_row(const std::string& name, const std::vector<double>& counts)
{
    add_row(name + ": answers timed without a transmit stamp", "count", summarize(counts),
            "counted_sweep, per run", "", -1);
}

void print_table()
{
    std::printf("\n%-64s %6s %10s %10s %10s %10s  %-26s %-22s %s\n", "figure", "n", "median", "p99",
                "min", "max", "reference (same runs)", "target", "");
    for (const auto& row : table) {
        std::printf("%-64s %6zu %10.1f %10.1f %10.1f %10.1f  %-26s %-22s %s\n",
                    (row.figure + " (" + row.unit + ")").c_str(), row.value.count, row.value.median,
                    row.value.p99, row.value.min, row.value.max, row.reference.c_str(),
                    row.target.c_str(),
                    row.verdict < 0 ? ""
                    : row.verdict   ? "met"
                                    : "MISSED");
    }
}

void record_run(const std::string& name, int run, const run_figures& figures)
{
    for (const auto& p : figures.processes) {
        const wire_view view = compare_with_wire(p, figures.wire);
        std::fprintf(runs_csv, "%s,%d,%d,%.3f,%.3f,%.0f,%.0f,%ld,%d,%zu,%lu\n", name.c_str(), run,
                     p.pid, p.wall_ms,
                     view.last_in > view.first_out
                         ? static_cast<double>(view.last_in - view.first_out) / 1e6
                         : 0.0,
                     p.user_us, p.system_us, p.max_rss_kb, p.status, p.printed.size(),
                     figures.wire.drops);
        for (const auto& t : view.targets)
            std::fprintf(targets_csv, "%s,%d,%d,%s,%.0f,%.3f,%.3f,%d\n", name.c_str(), run, p.pid,
                         t.address.c_str(), t.printed_us, t.wire_us, t.error_us, t.arrival);
    }
}

bool open_records()
{
    runs_csv = std::fopen((output_directory + "/runs.csv").c_str(), "w");
    targets_csv = std::fopen((output_directory + "/targets.csv").c_str(), "w");
    if (runs_csv == nullptr || targets_csv == nullptr)
        return false;
    std::fprintf(runs_csv, "case,run,pid,wall_ms,wire_span_ms,user_us,system_us,max_rss_kb,"
                           "status,answered,raw_drops\n");
    std::fprintf(targets_csv, "case,run,pid,address,printed_us,wire_us,error_us,arrival\n");
    return true;
}

void close_records()
{
    std::fclose(runs_csv);
    std::fclose(targets_csv);
}
