#pragma once

#include <array>
#include <cstddef>

#include "command/output_stream.h"
#include "command/target_list.h"
#include "prober/echo_request.h"
#include "prober/probe_family.h"

constexpr unsigned DEADLINE_SECONDS = 3;

// The raw socket of each family, in PROBE_FAMILIES' order; -1 for a
// family whose socket could not be opened.
using probe_sockets = std::array<int, FAMILY_COUNT>;
// Whether each socket's filter drops everything, as it was set up to until
// the list is read.
using probe_filters = std::array<bool, FAMILY_COUNT>;

// What a run reports besides its result lines.
struct probe_outcome {
    // The call that kept the run from sending anything, and its error;
    // none (nullptr) when the run went on.
    const char* failed_call;
    int error;
    // Answers timed from the clock read before their send, their request's
    // transmit stamp not there when they were timed: every answer where
    // the system gives no such stamps.
    std::size_t unstamped_answers;
};

// Sends one echo request to every target back to back, each on its
// family's socket, and prints a result line for each one that answers,
// until all have answered or the deadline, DEADLINE_SECONDS after the first
// request was handed to the kernel, has passed. A failed write of the
// output, the prompt's among them, ends it at once: nothing more is sent.
// Every request carries the run's identity; only a reply that returns it,
// or an error from the target that quotes it, and that arrived after its
// entry's request left and by the deadline, is an answer. A target whose family has no socket, or
// that no reply can match, is never probed.
// Answered entries are overwritten with their family's unspecified
// address. Where a socket that drops everything can be given no other
// filter and cannot have that one taken off, the run sends nothing and
// says which call failed.
probe_outcome run_probe(const probe_sockets& sockets, const probe_filters& dropping,
                        target_list& targets, output_stream& output, const run_identity& identity);
