#pragma once

// Starts the command, or a helper, as a real process inside a network
// namespace, feeds its standard input and collects what it writes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct spawn_options {
    std::string program;                // path to execute
    std::vector<std::string> arguments; // the whole argument vector, argv[0] included
    std::string network_namespace;      // a name under /run/netns; empty: a fresh one, loopback up
    bool as_nobody = false;             // real, effective and saved ids of nobody
    std::vector<std::string> environment; // added to the inherited one
    std::string output_path;              // standard output into this file instead of a pipe
    std::function<void()> before_exec;    // last step in the child, as root
};

struct timed_line {
    double seconds; // since the start
    std::string text;
};

struct child_process {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int errors = -1;
    double started = 0;
    std::string pending; // output read but not yet split into lines
    std::vector<timed_line> lines;
};

struct process_result {
    int status = -1; // exit status, or 128 + signal
    bool timed_out = false;
    double seconds = 0; // from start to exit
    std::string output;
    std::string errors;
    std::vector<timed_line> lines;
};

double monotonic_seconds();

child_process spawn_process(const spawn_options& options);

// Waits for the next whole line of standard output.
std::optional<std::string> read_output_line(child_process& child, double timeout_seconds);

// Writes input and closes standard input, and leaves the child running.
void send_input(child_process& child, const std::string& input);

// Writes input, closes standard input and collects everything until exit.
process_result finish_process(child_process& child, const std::string& input,
                              double timeout_seconds);

process_result run_process(const spawn_options& options, const std::string& input,
                           double timeout_seconds);

// The whole text of a file a child wrote (a trace, a log); empty where
// there is none.
std::string file_text(const std::string& path);
