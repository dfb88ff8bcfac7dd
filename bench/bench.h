#pragma once

// What the benchmark's cases share: sweeps run on the test network beside
// a capture of the wire, the figures taken from them, and the one table
// every case adds its rows to. Each case is a file of its own.

#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

#include "child_process.h"
#include "test_network.h"

extern std::string output_directory;

// The command this build made, or another build of it named by
// ECHOSWEEP_UNDER_TEST, as for the tests: an older release, say, for its
// figures beside today's.
std::string command_under_bench();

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
    // Answers timed without their request's transmit stamp, as the counted
    // sweep reports them; NAN for the command, which does not.
    double unstamped = NAN;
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

// --- sweeps on the client, beside a capture of its interfaces ---

// Who runs a sweep: the command under bench, or counted_sweep, this
// build's code of the command, which also says how many answers it timed
// without their request's transmit stamp.
enum class sweeper { command, counted };

// Sweeps beside each other, all started together, one list each; with a
// pause, each list ends that many seconds after its command started.
run_figures run_sweeps(const std::vector<std::vector<std::string>>& lists,
                       unsigned pause_seconds = 0, sweeper by = sweeper::command);

// The answers of all of a run's counted sweeps that were timed without
// their request's transmit stamp.
double unstamped_answers(const run_figures& figures);

// A program started by timed_run in the client namespace, its standard
// input the list file: its report and the lines it printed.
child_process start_timed(const std::vector<std::string>& command, const std::string& list,
                          const std::string& report);
process_figures finish_timed(child_process& sweep, const std::string& report);
std::string write_list(const std::vector<std::string>& targets, int index);

// --- what the wire says ---

struct wire_view {
    long long first_out = 0, last_in = 0;
    std::vector<target_figure> targets;
};

wire_view compare_with_wire(const process_figures& process, const wire_capture& wire);

// The identifier of the process's requests on the wire: the low 16 bits
// of its process id, as the command takes it on POSIX systems; where no
// request carries that (Windows's is random, and under Wine the process
// timed is Wine's), the first request's, which serves a case that runs one
// sweep at a time.
unsigned wire_identifier(const process_figures& process, const wire_capture& wire);

// How one sweep's printed lines stand against its own list.
struct list_figures {
    double missed = 0;  // listed, answering, and not printed
    double foreign = 0; // printed, and not listed
};

list_figures against_list(const process_figures& process, const std::vector<std::string>& list);

// --- statistics and the table ---

struct summary {
    double median = NAN, p99 = NAN, min = NAN, max = NAN;
    std::size_t count = 0;
};

summary summarize(std::vector<double> values);
std::vector<double> absolute(std::vector<double> values);

// verdict: 1 met, 0 missed, -1 no target.
void add_row(const std::string& figure, const std::string& unit, const summary& value,
             const std::string& reference, const std::string& target, int verdict);
// The two rows of round-trip error against the wire for one case: the
// signed error's median and the absolute error's p99, each with its target.
void add_error_rows(const std::string& name, const std::vector<double>& errors,
                    const std::string& reference = "capture per target");
// The row of answers timed without a transmit stamp, one count a run.
void add_unstamped_row(const std::string& name, const std::vector<double>& counts);
void print_table();
bool open_records();
void close_records();
void record_run(const std::string& name, int run, const run_figures& figures);

// --- the cases ---

void sweep_time_and_near_accuracy(int runs);
void far_accuracy(int runs, int hosts, responder_family family = responder_family::ipv4);
void burst_accuracy(int runs);
void deadline_precision(int runs, bool flood);
void busy_host(int runs);
void parallel_sweeps(int runs);
void cost(int runs);
void ipv6_accuracy(int runs);
void lan_absent_neighbours(int runs);
void cold_stamps(int runs);
