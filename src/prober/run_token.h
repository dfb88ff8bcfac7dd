#pragma once

#include "prober/echo_request.h"

// 64 random bits for this run, from the system's source of random bytes,
// without ever waiting for it: the token has only to differ between runs,
// not to be secret. Where no source answers, the clocks and the process id
// stand in; they still differ between any two runs.
run_token read_run_token();

// Reads the token from /dev/urandom; false where that fails.
bool filled_by_urandom(run_token& token);

// The stand-in: a mix of the time of day, the monotonic clock and the pid.
run_token token_from_clocks();
