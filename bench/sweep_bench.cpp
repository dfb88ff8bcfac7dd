// Measures the command against the wire on the test network: sweep time,
// round-trip accuracy, deadline precision, cost and sweeps beside each
// other. Every figure is set beside its reference from the same run.
//
// sweep_bench OUTPUT_DIRECTORY [RUNS [CASES]]
//
// CASES is a comma-separated choice of near, far, burst, deadline, busy,
// parallel (all by default).
//
// Needs the test network up (its name in the file TESTNET_NAME_FILE); the
// script bench/run builds, brings the network up and down, and calls this.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "test_network.h"

namespace {

std::string output_directory;

struct wire_packet {
    long long nanoseconds;
    bool outgoing;
    std::string source, destination;
    int type;
    unsigned identifier;
};

struct wire_capture {
    std::vector<wire_packet> packets;
    unsigned long drops = 0;
    unsigned long deepest_queue = 0;
};

struct process_figures {
    pid_t pid = 0;
    double wall_ms = 0, user_us = 0, system_us = 0;
    long max_rss_kb = 0;
    int status = -1;
    std::map<std::string, unsigned long> printed; // address -> microseconds
    std::vector<std::string> order;
};

struct target_figure {
    std::string address;
    double printed_us, wire_us, error_us;
    int arrival; // position among this process's replies on the wire
};

struct run_figures {
    std::vector<process_figures> processes;
    wire_capture wire;
};

// --- processes on the client ---

child_process start_capture(const std::string& file)
{
    spawn_options options;
    options.program = CAPTURE_PATH;
    options.arguments = {"capture", file, "60"};
    options.network_namespace = test_namespace('c');
    child_process capture = spawn_process(options);
    if (read_output_line(capture, 5) != "ready") {
        std::fprintf(stderr, "capture did not start\n");
        std::exit(1);
    }
    return capture;
}

wire_capture stop_capture(child_process& capture, const std::string& file)
{
    usleep(20'000); // the last replies reach the capture socket
    kill(capture.pid, SIGTERM);
    finish_process(capture, "", 10);
    wire_capture wire;
    std::ifstream in(file);
    std::string kind;
    while (in >> kind) {
        if (kind == "drops") {
            in >> wire.drops;
            continue;
        }
        if (kind == "queue") {
            in >> wire.deepest_queue;
            continue;
        }
        wire_packet p;
        std::string direction;
        in >> p.nanoseconds >> direction >> p.source >> p.destination >> p.type >> p.identifier;
        p.outgoing = direction == "out";
        wire.packets.push_back(p);
    }
    std::remove(file.c_str());
    return wire;
}

std::string write_list(const std::vector<std::string>& targets, int index)
{
    const std::string path = output_directory + "/list-" + std::to_string(index);
    std::ofstream out(path);
    for (const auto& target : targets)
        out << target << "\n";
    return path;
}

// The list comes from a file, or, when the list is paused, through the
// pipe that run_sweeps closes later.
child_process start_sweep(const std::string& list, const std::string& report, bool paused)
{
    spawn_options options;
    options.program = TIMED_RUN_PATH;
    options.arguments = {"timed_run", report, ECHOSWEEP_PATH};
    options.network_namespace = test_namespace('c');
    if (!paused)
        options.before_exec = [list] {
            const int file = open(list.c_str(), O_RDONLY);
            if (file < 0 || dup2(file, 0) < 0)
                _exit(126);
        };
    return spawn_process(options);
}

process_figures finish_sweep(child_process& sweep, const std::string& report)
{
    const process_result result = finish_process(sweep, "", 20);
    process_figures figures;
    std::ifstream in(report);
    long long wall_ns = 0;
    in >> figures.pid >> wall_ns >> figures.user_us >> figures.system_us >> figures.max_rss_kb >>
        figures.status;
    figures.wall_ms = static_cast<double>(wall_ns) / 1e6;
    std::remove(report.c_str());
    for (std::size_t i = 1; i + 1 < result.lines.size(); ++i) {
        std::istringstream line(result.lines[i].text);
        std::string address;
        unsigned long microseconds;
        if (line >> address >> microseconds && !figures.printed.count(address)) {
            figures.printed[address] = microseconds;
            figures.order.push_back(address);
        }
    }
    return figures;
}

// Sweeps beside each other, all started together, one list each; with a
// pause, each list ends that many seconds after its command started.
run_figures run_sweeps(const std::vector<std::vector<std::string>>& lists,
                       unsigned pause_seconds = 0)
{
    const std::string capture_file = output_directory + "/capture";
    child_process capture = start_capture(capture_file);
    std::vector<std::string> list_files, reports;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        list_files.push_back(write_list(lists[i], static_cast<int>(i)));
        reports.push_back(output_directory + "/report-" + std::to_string(i));
    }
    std::vector<child_process> sweeps;
    for (std::size_t i = 0; i < lists.size(); ++i)
        sweeps.push_back(start_sweep(list_files[i], reports[i], pause_seconds > 0));
    if (pause_seconds > 0) {
        for (std::size_t i = 0; i < lists.size(); ++i) {
            std::string text;
            for (const auto& target : lists[i])
                text += target + "\n";
            if (write(sweeps[i].input, text.data(), text.size()) < 0)
                std::perror("writing a list");
        }
        sleep(pause_seconds);
        for (auto& sweep : sweeps) {
            close(sweep.input);
            sweep.input = -1;
        }
    }
    run_figures run;
    for (std::size_t i = 0; i < lists.size(); ++i)
        run.processes.push_back(finish_sweep(sweeps[i], reports[i]));
    run.wire = stop_capture(capture, capture_file);
    for (const auto& file : list_files)
        std::remove(file.c_str());
    return run;
}

// --- what the wire says ---

struct wire_view {
    long long first_out = 0, last_in = 0;
    std::vector<target_figure> targets;
};

wire_view compare_with_wire(const process_figures& process, const wire_capture& wire)
{
    const unsigned identifier = static_cast<std::uint16_t>(process.pid);
    std::map<std::string, long long> sent;
    wire_view view;
    std::vector<std::pair<long long, std::string>> replies;
    for (const auto& p : wire.packets) {
        if (p.identifier != identifier)
            continue;
        if (p.outgoing && p.type == 8 && !sent.count(p.destination)) {
            sent[p.destination] = p.nanoseconds;
            if (view.first_out == 0)
                view.first_out = p.nanoseconds;
        } else if (!p.outgoing && p.type == 0 && sent.count(p.source)) {
            replies.emplace_back(p.nanoseconds, p.source);
        }
    }
    std::set<std::string> seen;
    int arrival = 0;
    for (const auto& [received, address] : replies) {
        if (!seen.insert(address).second)
            continue;
        view.last_in = std::max(view.last_in, received);
        const auto printed = process.printed.find(address);
        if (printed == process.printed.end())
            continue;
        const double wire_us = static_cast<double>(received - sent[address]) / 1000.0;
        view.targets.push_back({address, static_cast<double>(printed->second), wire_us,
                                static_cast<double>(printed->second) - wire_us, arrival++});
    }
    return view;
}

// --- statistics and the table ---

struct summary {
    double median = NAN, p99 = NAN, min = NAN, max = NAN;
    std::size_t count = 0;
};

summary summarize(std::vector<double> values)
{
    summary s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * (values.size() - 1) + 0.5))];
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

struct table_row {
    std::string figure, unit;
    summary value;
    std::string reference, target;
    int verdict; // 1 met, 0 missed, -1 no target
};

std::vector<table_row> table;

void add_row(const std::string& figure, const std::string& unit, const summary& value,
             const std::string& reference, const std::string& target, int verdict)
{
    table.push_back({figure, unit, value, reference, target, verdict});
}

void print_table()
{
    std::printf("\n%-64s %6s %10s %10s %10s %10s  %-26s %-22s %s\n", "figure", "n", "median",
                "p99", "min", "max", "reference (same runs)", "target", "");
    for (const auto& row : table) {
        std::printf("%-64s %6zu %10.1f %10.1f %10.1f %10.1f  %-26s %-22s %s\n",
                    (row.figure + " (" + row.unit + ")").c_str(), row.value.count, row.value.median,
                    row.value.p99, row.value.min, row.value.max, row.reference.c_str(),
                    row.target.c_str(),
                    row.verdict < 0 ? "" : row.verdict ? "met" : "MISSED");
    }
}

std::FILE* runs_csv;
std::FILE* targets_csv;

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

// --- the cases ---

void sweep_time_and_near_accuracy(int runs)
{
    std::vector<double> wall, span, excess, errors, cpu, rss;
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
    }
    const summary w = summarize(wall), s = summarize(span), e = summarize(excess);
    const summary err = summarize(errors), abs_err = summarize(absolute(errors));
    char reference[64];
    std::snprintf(reference, sizeof reference, "wire span median %.2f ms", s.median);
    add_row("sweep 200 near: wall time", "ms", w, reference, "<= span + 2 ms",
            w.median <= s.median + 2.0);
    add_row("sweep 200 near: wire span", "ms", s, "capture", "", -1);
    add_row("sweep 200 near: wall - span", "ms", e, "per run", "median <= 2", e.median <= 2.0);
    add_row("rtt error, 200 near: printed - wire", "us", err, "capture per target",
            "|median| <= 5", std::fabs(err.median) <= 5);
    add_row("rtt |error|, 200 near", "us", abs_err, "capture per target", "p99 <= 20",
            abs_err.p99 <= 20);
    add_row("cost, 200 targets: user + system CPU", "us", summarize(cpu), "getrusage", "", -1);
    add_row("cost, 200 targets: peak resident", "KiB", summarize(rss), "getrusage", "", -1);
}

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

void deadline_precision(int runs, bool flood)
{
    std::vector<double> wall;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<responder_process> responder;
        if (flood)
            responder = std::make_unique<responder_process>(std::vector<std::string>{"--flood", "4"});
        const run_figures figures = run_sweeps({address_range("198.18.2", 1, 200)});
        record_run(flood ? "deadline_flood" : "deadline", run, figures);
        wall.push_back(figures.processes[0].wall_ms);
    }
    const summary w = summarize(wall);
    add_row(std::string("deadline, 200 silent") + (flood ? " + ICMP flood" : "") + ": exit", "ms",
            w, "process start", "3000 .. 3020", w.min >= 3000 && w.max <= 3020);
}

// How one sweep's printed lines stand against its own list.
struct list_figures {
    double missed = 0;  // listed, answering, and not printed
    double foreign = 0; // printed, and not listed
};

list_figures against_list(const process_figures& process, const std::vector<std::string>& list)
{
    const std::set<std::string> own(list.begin(), list.end());
    list_figures figures;
    for (const auto& address : process.order)
        figures.foreign += own.count(address) ? 0 : 1;
    for (const auto& address : list)
        figures.missed += process.printed.count(address) ? 0 : 1;
    return figures;
}

// Answers missed among 200 near hosts while other ICMP fills the host.
struct busy_case {
    const char* name;
    char flood_role;                     // where the flood runs
    std::vector<std::string> flood;      // its arguments
    unsigned pause_seconds;
};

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
        add_row(name + ": raw socket drops seen", "count", summarize(drops), "/proc/net/raw", "", -1);
        add_row(name + ": deepest receive queue", "KiB", summarize(queue), "/proc/net/raw", "", -1);
    }
}

} // namespace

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
    runs_csv = std::fopen((output_directory + "/runs.csv").c_str(), "w");
    targets_csv = std::fopen((output_directory + "/targets.csv").c_str(), "w");
    if (runs_csv == nullptr || targets_csv == nullptr) {
        std::perror(output_directory.c_str());
        return 1;
    }
    std::fprintf(runs_csv, "case,run,pid,wall_ms,wire_span_ms,user_us,system_us,max_rss_kb,"
                           "status,answered,raw_drops\n");
    std::fprintf(targets_csv, "case,run,pid,address,printed_us,wire_us,error_us,arrival\n");

    if (chosen("near"))
        sweep_time_and_near_accuracy(runs);
    if (chosen("far")) {
        far_accuracy(std::max(1, runs / 2), 50);
        far_accuracy(std::max(1, runs / 2), 200);
    }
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

    print_table();
    std::fclose(runs_csv);
    std::fclose(targets_csv);
    std::printf("\nraw figures: %s/runs.csv, %s/targets.csv\n", output_directory.c_str(),
                output_directory.c_str());
    return 0;
}
