// The command's own run, from the same code, with one line more on
// standard error once it is done: how many answers it timed without their
// request's transmit stamp, from the clock read before the send. The
// command itself prints nothing of it; the benchmark runs this beside it.
//
// counted_sweep < LIST
#include <cstdio>

#include "command/command_flow.h"
#include "prober/probe_run.h"

int main(int argc, char* argv[])
{
    probe_outcome figures{};
    const int status = run_command(argc > 0 ? argv[0] : nullptr, &figures);
    std::fprintf(stderr, "unstamped %zu\n", figures.unstamped_answers);
    return status;
}
