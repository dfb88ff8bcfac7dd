#pragma once

// One run of the command over a list of targets, taken apart the way a
// user reads it.

#include <map>
#include <string>
#include <vector>

#include "child_process.h"

struct sweep {
    process_result process;
    std::map<std::string, std::vector<unsigned long>> times; // by address, in order
    std::vector<std::string> order;                          // addresses as printed
};

constexpr double SWEEP_TIMEOUT = 15;

// The command under its usual name, in the given namespace ("" for a fresh one).
spawn_options command_options(const std::string& program, const std::string& network_namespace);

std::string as_input(const std::vector<std::string>& targets);

std::vector<std::string> sorted(std::vector<std::string> addresses);
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b);

// Checks the frame every successful run has (the prompt, result lines, the
// closing blank line, status 0, nothing on standard error) and splits out
// the result lines.
sweep parse_sweep(process_result process);

sweep run_sweep(const std::vector<std::string>& targets, const spawn_options& options);

// Two sweeps of the same hosts, each process 1 of its own process-id
// namespace and so with the same identifier, the second started half a
// second after the first.
struct twin_result {
    sweep first;
    sweep second;
};

twin_result run_twins(const std::vector<std::string>& targets, const spawn_options& command);

// Every raw socket gets a copy of every ICMP datagram the host receives;
// without the kernel's socket filter a busy host can fill its queue, as
// the README says, so the tests of busy hosts need the Linux pieces.
#ifdef ECHOSWEEP_LINUX_PIECES
#define SKIP_WITHOUT_SOCKET_FILTER()
#else
#define SKIP_WITHOUT_SOCKET_FILTER() \
    GTEST_SKIP() << "no socket filter in a build without the Linux pieces"
#endif
