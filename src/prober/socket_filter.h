#pragma once

#include "prober/reply_filter.h"

// Has the kernel run the filter on every datagram before it queues it for
// the socket; a new filter replaces the old. False where the system has no
// socket filter or the kernel refused this one: the socket then queues
// everything, as it did before.
bool attach_socket_filter(int socket, const reply_filter& filter);

// Has the kernel drop, by type alone, every ICMPv6 message but echo replies
// and errors (types 1 to 127) before the socket filter runs: neighbour
// discovery and every other informational message. Where the system has no
// socket filter this is left out too, and the reply check does it all.
void pass_icmp6_answer_types(int socket);
