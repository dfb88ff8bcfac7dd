#pragma once

#include "prober/reply_filter.h"

// Has the kernel run the filter on every datagram before it queues it for
// the socket; a new filter replaces the old. False where the system has no
// socket filter or the kernel refused this one: the socket then queues
// everything, as it did before.
bool attach_socket_filter(int socket, const reply_filter& filter);

// Takes the socket's filter off, so that the kernel queues everything; 0,
// or the error. The kernel frees the filter's memory and asks for none,
// so this holds where memory for socket options is too short to replace
// the filter by any other. A socket without a filter, as on a system that
// has none, has nothing to take off: 0 too.
int detach_socket_filter(int socket);

// Has the kernel drop, by type alone, every ICMPv6 message but echo replies
// and errors (types 1 to 127) before the socket filter runs: neighbour
// discovery and every other informational message. Where the system has no
// socket filter this is left out too, and the reply check does it all.
void pass_icmp6_answer_types(int socket);
