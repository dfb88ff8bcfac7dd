#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "command/target_list.h"
#include "prober/classic_bpf.h"
#include "prober/echo_request.h"

// The checks of the headers, the load of the source, two instructions for
// each listed source, and the final drop.
constexpr std::size_t FILTER_HEADER_LENGTH = 30;
constexpr std::size_t MAX_FILTER_LENGTH = FILTER_HEADER_LENGTH + 1 + 2 * MAX_TARGETS + 1;

struct reply_filter {
    std::array<filter_instruction, MAX_FILTER_LENGTH> program;
    std::size_t length;
};

// Passes what is_answer takes, whatever its source: from the moment the
// socket is open, before the list is known.
reply_filter any_source_filter(const run_identity& identity);

// Passes exactly what is_answer takes from a source that is_listed names:
// the kernel queues nothing else. Which entry a reply answers, by its
// sequence, is left to answered_entry.
reply_filter listed_source_filter(const target_list& targets, const run_identity& identity);
