#pragma once

#include "prober/reply_filter.h"

// Has the kernel run the filter on every datagram before it queues it for
// the socket; a new filter replaces the old. False where the system has no
// socket filter or the kernel refused this one: the socket then queues
// everything, as it did before.
bool attach_socket_filter(int socket, const reply_filter& filter);
