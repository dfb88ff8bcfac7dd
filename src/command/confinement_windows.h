#pragma once

#include <span>

// What each measure of confine() came to on Windows, as read back after
// it was taken, for the helper that reports it (the command itself ends
// on any measure read back and not in force, but the best-effort ones).
enum class measure_state {
    // This Windows lacks the call or the measure, and runs without it.
    not_offered,
    in_force,
    not_in_force,
    // Taken without an error, but the read-back call left its buffer as it
    // was, as Wine's does, or the level as it was before.
    unverifiable,
};

struct measure_outcome {
    const char* name;
    measure_state state;
};

std::span<const measure_outcome> confinement_outcomes();

// The integrity level of the process token (SECURITY_MANDATORY_*_RID), or
// -1 where it cannot be read.
long integrity_level();
