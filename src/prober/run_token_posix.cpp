#include "prober/run_token.h"

// /dev/urandom never waits, on every system that has it.
run_token read_run_token()
{
    run_token token{};
    return filled_by_urandom(token) ? token : token_from_clocks();
}
