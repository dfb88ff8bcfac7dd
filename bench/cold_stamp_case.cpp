// 200 near hosts when nothing holds the kernel's receive stamping on, so
// that the command's own sockets turn it on and its first batch may meet
// it still off; turn about with runs in which a socket of the benchmark
// holds it on. Both are measured against the ring capture, which asks for
// no stamps itself, and which sees over loopback both its own probes and
// the command's checks before its first request.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench.h"
#include "test_network.h"

namespace {

struct ring_wire {
    wire_capture wire;
    std::vector<bool> kernel_stamped;                         // beside wire.packets
    std::vector<std::pair<long long, bool>> probes, loopback; // arrival, kernel's stamp
    unsigned long ring_drops = 0;
};

child_process start_ring(const std::string& file, bool stamping)
{
    spawn_options options;
    options.program = RING_CAPTURE_PATH;
    options.arguments = {"ring_capture", file, "60", stamping ? "on" : "off"};
    options.network_namespace = test_namespace('c');
    child_process capture = spawn_process(options);
    const auto line = read_output_line(capture, 30); // it waits 15 s at most
    if (!line || line->rfind("ready ", 0) != 0) {
        std::fprintf(stderr, "ring capture did not start\n");
        std::exit(1);
    }
    return capture;
}

ring_wire stop_ring(child_process& capture, const std::string& file)
{
    usleep(20'000); // the last replies reach the ring
    kill(capture.pid, SIGTERM);
    finish_process(capture, "", 10);
    ring_wire ring;
    std::ifstream in(file);
    std::string kind, stamp;
    while (in >> kind) {
        if (kind == "ring_drops") {
            in >> ring.ring_drops;
            continue;
        }
        if (kind == "probe" || kind == "loopback") {
            long long nanoseconds = 0;
            in >> nanoseconds >> stamp;
            (kind == "probe" ? ring.probes : ring.loopback)
                .emplace_back(nanoseconds, stamp == "kernel");
            continue;
        }
        wire_packet p;
        std::string direction;
        in >> p.nanoseconds >> direction >> p.source >> p.destination >> p.type >> p.identifier >>
            stamp;
        p.outgoing = direction == "out";
        ring.wire.packets.push_back(p);
        ring.kernel_stamped.push_back(stamp == "kernel");
    }
    std::remove(file.c_str());
    return ring;
}

// A socket that asks for receive stamps, and so holds them on while open.
int hold_stamping()
{
    const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (holder < 0 || setsockopt(holder, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        std::perror("holding stamping on");
    return holder;
}

struct state_figures {
    int runs = 0, in_state = 0;
    std::vector<double> errors, first, second_to_seventh, eighth_to_63rd;
    std::vector<double> checks, unstamped_checks, wait_ms, ring_stamped;
};

long long first_request(const ring_wire& ring, unsigned identifier)
{
    long long first = 0;
    for (const auto& p : ring.wire.packets)
        if (p.outgoing && p.type == 8 && p.identifier == identifier &&
            (first == 0 || p.nanoseconds < first))
            first = p.nanoseconds;
    return first;
}

// Whether the state the run was meant to begin in held just before the
// command's first check: the last probe before it says so.
bool began_in_state(const ring_wire& ring, long long start, bool stamping)
{
    bool last = !stamping;
    for (const auto& [arrival, kernel_stamp] : ring.probes)
        if (arrival < start)
            last = kernel_stamp;
    return last == stamping;
}

// The command's checks over loopback, up to its first request.
void add_checks(state_figures& f, const ring_wire& ring, long long request)
{
    double checks = 0, unstamped = 0;
    long long first_check = 0;
    for (const auto& [arrival, kernel_stamp] : ring.loopback)
        if (arrival <= request) {
            checks += 1;
            unstamped += kernel_stamp ? 0 : 1;
            if (first_check == 0)
                first_check = arrival;
        }
    f.checks.push_back(checks);
    f.unstamped_checks.push_back(unstamped);
    if (first_check != 0)
        f.wait_ms.push_back(static_cast<double>(request - first_check) / 1e6);
}

// The first batches hold 1, 2, 4, 8, 16 and 32 requests: the first reply,
// those of the next two batches, and those of the three after.
std::vector<double>* early_replies(state_figures& f, int arrival)
{
    if (arrival == 0)
        return &f.first;
    if (arrival < 7)
        return &f.second_to_seventh;
    return arrival < 63 ? &f.eighth_to_63rd : nullptr;
}

void add_run(state_figures& f, const process_figures& process, const ring_wire& ring, bool stamping)
{
    ++f.runs;
    const unsigned identifier = static_cast<std::uint16_t>(process.pid);
    const long long request = first_request(ring, identifier);
    const long long start = ring.loopback.empty() ? request : ring.loopback.front().first;
    if (request == 0 || !began_in_state(ring, start, stamping))
        return;
    ++f.in_state;
    add_checks(f, ring, request);
    double ring_stamped = 0;
    for (std::size_t i = 0; i < ring.wire.packets.size(); ++i)
        ring_stamped += ring.wire.packets[i].identifier == identifier && !ring.kernel_stamped[i];
    f.ring_stamped.push_back(ring_stamped);
    for (const auto& t : compare_with_wire(process, ring.wire).targets) {
        f.errors.push_back(t.error_us);
        if (std::vector<double>* batches = early_replies(f, t.arrival))
            batches->push_back(t.error_us);
    }
}

void one_run(state_figures& f, const std::string& list, bool stamping, int run)
{
    const std::string capture_file = output_directory + "/ring-capture";
    const std::string report = output_directory + "/report-stamps";
    const int holder = stamping ? hold_stamping() : -1;
    child_process capture = start_ring(capture_file, stamping);
    child_process sweep = start_timed({command_under_bench()}, list, report);
    const process_figures process = finish_timed(sweep, report);
    const ring_wire ring = stop_ring(capture, capture_file);
    if (holder >= 0)
        close(holder);
    record_run(stamping ? "held200" : "cold200", run, {{process}, ring.wire});
    add_run(f, process, ring, stamping);
}

void add_rows(const std::string& name, const state_figures& f)
{
    const std::string reference =
        "ring, " + std::to_string(f.in_state) + " of " + std::to_string(f.runs) + " runs";
    if (f.in_state == 0) {
        // Something else on the host held the state off the whole wait.
        add_row(name + ": runs that began so", "count", summarize({0.0}), reference, "", -1);
        return;
    }
    add_error_rows(name, f.errors, reference + " per target");
    add_row("rtt error, " + name + ": reply #1", "us", summarize(f.first), reference, "", -1);
    add_row("rtt error, " + name + ": replies #2-#7", "us", summarize(f.second_to_seventh),
            reference, "", -1);
    add_row("rtt error, " + name + ": replies #8-#63", "us", summarize(f.eighth_to_63rd), reference,
            "", -1);
    add_row(name + ": stamp checks, loopback", "count", summarize(f.checks), reference, "", -1);
    add_row(name + ": checks stamped by the ring", "count", summarize(f.unstamped_checks),
            reference, "", -1);
    add_row(name + ": first check to first request", "ms", summarize(f.wait_ms), reference, "", -1);
    const summary ring_stamped = summarize(f.ring_stamped);
    add_row(name + ": sweep frames stamped by the ring", "count", ring_stamped, reference, "0",
            ring_stamped.count > 0 && ring_stamped.max == 0);
}

} // namespace

void cold_stamps(int runs)
{
    const std::string list = write_list(address_range("198.18.1", 1, 200), 904);
    state_figures off, held;
    for (int run = 0; run < runs; ++run) {
        // Turn about, so that neither always runs on a warmer machine.
        const bool off_first = run % 2 == 0;
        one_run(off_first ? off : held, list, !off_first, run);
        one_run(off_first ? held : off, list, off_first, run);
    }
    std::remove(list.c_str());
    add_rows("200 near, stamping off", off);
    add_rows("200 near, stamping held on", held);
}
