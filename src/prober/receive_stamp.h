#pragma once

#include <cstddef>
#include <optional>

#include <sys/socket.h>
#include <time.h>

// Room for the one control message that carries a stamp.
constexpr std::size_t STAMP_CONTROL_SIZE = 64;

// Asks the kernel to stamp every datagram with the time of day it arrived,
// as finely as the system can. False where it will not: the run then times
// a datagram by the moment it was read.
bool enable_receive_stamps(int socket);

// The arrival stamp among the control messages of one receive, if any.
std::optional<timespec> receive_stamp(const msghdr& message);
