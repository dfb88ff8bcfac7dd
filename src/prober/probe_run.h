#pragma once

#include <cstddef>

#include "command/output_stream.h"
#include "command/target_list.h"
#include "prober/echo_request.h"

constexpr unsigned DEADLINE_SECONDS = 3;

// Sends one echo request to every target back to back and prints a result
// line for each one that answers, until all have answered or the deadline
// has passed. Every request carries the run's identity; only a reply that
// returns it, or an error from a listed host, and that arrived after its
// entry's request left, is an answer. Answered entries are overwritten
// with 0.0.0.0.
void run_probe(int socket, target_list& targets, output_stream& output,
               const run_identity& identity);
