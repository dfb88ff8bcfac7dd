#pragma once

// Makes one system call fail with the given error in the calling process and
// everything it executes, through a seccomp filter. False where the filter
// is not available for this architecture.
bool fail_system_call(long number, int error);

// The same for the call made with that first argument alone (its low
// 32 bits), such as one operation of seccomp().
bool fail_system_call_with(long number, unsigned first_argument, int error);

// The same for socket() of one address family alone.
bool fail_socket_of_family(int family, int error);
