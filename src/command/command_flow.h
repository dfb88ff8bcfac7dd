#pragma once

// The whole command from opening the socket to the closing blank line.
// Returns the exit status. program_name is the name the command was started
// under; null or empty when the argument vector was empty. Where figures
// is given, it gets the run's figures that the command does not print,
// for the benchmark.
struct probe_outcome;
int run_command(const char* program_name, probe_outcome* figures = nullptr);
