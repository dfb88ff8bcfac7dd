#pragma once

// Makes one system call fail with the given error in the calling process and
// everything it executes, through a seccomp filter. False where the filter
// is not available for this architecture.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

bool fail_system_call(long number, int error);

// The same without no_new_privs, so that a file capability of what the
// process executes is still given: for a caller that is root, about to
// execute a copy with a capability as another user.
bool fail_system_call_keeping_file_capabilities(long number, int error);

// Becomes nobody (real, effective and saved identities, no supplementary
// group), and makes each call of the given numbers return 0 without doing
// anything, in the process and everything it executes: what it executes
// still gets its file's set-user-ID root or capability, and whatever calls
// would have given that up do nothing. Only root can, before exec; false
// where it cannot be done.
bool become_nobody_with_calls_doing_nothing(const std::vector<long>& numbers);

// The same for the call made with that first argument alone (its low
// 32 bits), such as one operation of seccomp().
bool fail_system_call_with(long number, unsigned first_argument, int error);

// The same for socket() of one address family alone.
bool fail_socket_of_family(int family, int error);

// The same for setsockopt() of that option alone, at any level.
bool fail_socket_option(int option, int error);

// Sends of a child, held for a supervisor by a seccomp user notification:
// the first sendmmsg, sendmsg or sendto on descriptor 3, the command's
// IPv4 socket, fails with the error, and every other send goes on. Unlike a
// preloaded library, it reaches a static executable too.
constexpr int NOTIFY_LISTENER_DESCRIPTOR = 100;

// In the child, before exec: installs the filter and leaves its listener at
// NOTIFY_LISTENER_DESCRIPTOR. False where that cannot be done.
bool hold_sends_for_supervisor();

// In the parent, for the child that called hold_sends_for_supervisor:
// answers its sends until it exits or seconds pass; returns how many sends
// were failed, or -1 where the listener could not be reached.
int fail_first_send(pid_t child, int error, double seconds);

// Reads of the transmit stamps of a child (recvmmsg or recvmsg on the
// error queue) and its writes to standard output (write or writev), held
// for a supervisor the same way. In the child, before exec; false where
// that cannot be done.
bool hold_stamp_reads_for_supervisor();

// In the parent: answers them until the child exits or seconds pass; the
// first `failures` reads of the error queue fail with the error, the rest
// go on, and so do the writes. Returns the calls in order: 'f' a read that
// failed, 'e' one that went on, 'w' a write; empty where the listener
// could not be reached.
std::string fail_stamp_reads(pid_t child, int error, int failures, double seconds);

// Reads of a child's standard input (read or readv on descriptor 0) and
// its sends, held for a supervisor the same way. In the child, before
// exec; false where that cannot be done.
bool hold_input_reads_for_supervisor();

// In the parent: answers them until the child exits or seconds pass; the
// first `passed` reads of standard input go on, every later one fails with
// the error, and every send goes on. Returns the calls in order: 'r' a read
// that went on, 'f' one that failed, 's' a send; empty where the listener
// could not be reached.
std::string fail_input_reads(pid_t child, int error, int passed, double seconds);

// A child's sends (sendmmsg, sendmsg, sendto) and reads of its sockets
// (recvmmsg, recvmsg), with sends_and_reads, and its writes to standard
// output (write or writev) always, held for a supervisor the same way. In
// the child, before exec; false where that cannot be done.
bool hold_run_calls_for_supervisor(bool sends_and_reads);

// In the parent: answers them until the child exits or seconds pass. The
// first read once `requests` requests have been handed to the sends (as
// many as each call was given) waits hold_seconds before it goes on, 0
// holding none; at each write, before it goes on, at_write is called,
// while the child waits for it. Returns the reads held, or -1 where the
// listener could not be reached.
int watch_run_calls(pid_t child, std::size_t requests, double hold_seconds,
                    const std::function<void()>& at_write, double seconds);
