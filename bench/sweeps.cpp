// Runs sweeps and the capture on the test network's client.
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "bench.h"
#include "test_network.h"

std::string output_directory;

std::string command_under_bench()
{
    const char* other = std::getenv("ECHOSWEEP_UNDER_TEST");
    return other != nullptr && other[0] != '\0' ? other : ECHOSWEEP_PATH;
}

namespace {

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

} // namespace

std::string write_list(const std::vector<std::string>& targets, int index)
{
    const std::string path = output_directory + "/list-" + std::to_string(index);
    std::ofstream out(path);
    for (const auto& target : targets)
        out << target << "\n";
    return path;
}

// The list comes from a file, or, when the list is paused (an empty list
// file's name), through the pipe that run_sweeps closes later.
child_process start_timed(const std::vector<std::string>& command, const std::string& list,
                          const std::string& report)
{
    spawn_options options;
    options.program = TIMED_RUN_PATH;
    options.arguments = {"timed_run", report};
    options.arguments.insert(options.arguments.end(), command.begin(), command.end());
    options.network_namespace = test_namespace('c');
    if (!list.empty())
        options.before_exec = [list] {
            const int file = open(list.c_str(), O_RDONLY);
            if (file < 0 || dup2(file, 0) < 0)
                _exit(126);
        };
    return spawn_process(options);
}

process_figures finish_timed(child_process& sweep, const std::string& report)
{
    const process_result result = finish_process(sweep, "", 20);
    process_figures figures;
    std::ifstream in(report);
    long long wall_ns = 0;
    in >> figures.pid >> wall_ns >> figures.user_us >> figures.system_us >> figures.max_rss_kb >>
        figures.status;
    figures.wall_ms = static_cast<double>(wall_ns) / 1e6;
    std::remove(report.c_str());
    const std::size_t counted = result.errors.rfind("unstamped ");
    if (counted != std::string::npos)
        figures.unstamped = std::atof(result.errors.c_str() + counted + 10);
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

run_figures run_sweeps(const std::vector<std::vector<std::string>>& lists, unsigned pause_seconds,
                       sweeper by)
{
    const std::string program = by == sweeper::counted ? COUNTED_SWEEP_PATH : command_under_bench();
    const std::string capture_file = output_directory + "/capture";
    child_process capture = start_capture(capture_file);
    std::vector<std::string> list_files, reports;
    for (std::size_t i = 0; i < lists.size(); ++i) {
        list_files.push_back(write_list(lists[i], static_cast<int>(i)));
        reports.push_back(output_directory + "/report-" + std::to_string(i));
    }
    std::vector<child_process> sweeps;
    for (std::size_t i = 0; i < lists.size(); ++i)
        sweeps.push_back(
            start_timed({program}, pause_seconds > 0 ? "" : list_files[i], reports[i]));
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
        run.processes.push_back(finish_timed(sweeps[i], reports[i]));
    run.wire = stop_capture(capture, capture_file);
    for (const auto& file : list_files)
        std::remove(file.c_str());
    return run;
}

double unstamped_answers(const run_figures& figures)
{
    double total = 0;
    for (const auto& process : figures.processes)
        total += process.unstamped;
    return total;
}

unsigned wire_identifier(const process_figures& process, const wire_capture& wire)
{
    const unsigned identifier = static_cast<std::uint16_t>(process.pid);
    const wire_packet* first = nullptr;
    for (const auto& p : wire.packets) {
        if (!p.outgoing || (p.type != 8 && p.type != 128))
            continue;
        if (p.identifier == identifier)
            return identifier;
        if (first == nullptr)
            first = &p;
    }
    return first != nullptr ? first->identifier : identifier;
}

wire_view compare_with_wire(const process_figures& process, const wire_capture& wire)
{
    const unsigned identifier = wire_identifier(process, wire);
    std::map<std::string, long long> sent;
    wire_view view;
    std::vector<std::pair<long long, std::string>> replies;
    for (const auto& p : wire.packets) {
        if (p.identifier != identifier)
            continue;
        if (p.outgoing && (p.type == 8 || p.type == 128) && !sent.count(p.destination)) {
            sent[p.destination] = p.nanoseconds;
            if (view.first_out == 0)
                view.first_out = p.nanoseconds;
        } else if (!p.outgoing && (p.type == 0 || p.type == 129) && sent.count(p.source)) {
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
