#pragma once

#include "command/privilege.h"
#include "prober/probe_run.h"

// Once the command is set up, narrows what it can still do to what the
// rest of the run needs (see build_system_call_filter), for good: no new
// privilege can be gained, and the kernel kills the process on any other
// call. A socket of -1 is none. A kernel without the means goes on
// unconfined. Returns the call that failed and its error otherwise.
privilege_drop confine(const probe_sockets& sockets);
