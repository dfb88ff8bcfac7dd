#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <ctime>

#include "system_socket.h"

// Room for the control messages of one receive: the arrival stamp, and on
// Linux the transmit stamp's record or a second form of the stamp.
constexpr std::size_t STAMP_CONTROL_SIZE = 256;

// Asks the kernel to stamp every datagram with the time of day it arrived,
// as finely as the system can, and, where it can, every request with the
// time of day it left. False where it gives no arrival stamps: the run
// then times a datagram by the moment it was read.
bool enable_kernel_stamps(int socket);

// Waits, about 10 ms at most, until the kernel stamps datagrams as they
// arrive rather than as they are read; true once it does. Linux turns
// stamping on for the whole host in a kernel worker on the processor that
// asked, which need not have run before the first replies come. Other
// systems stamp on arrival from the start. The check's datagram to itself
// is waited for too, within the same 10 ms, where its delivery is late.
// False where the check could not be made, or stamping did not come on in
// time: the run goes on as it would without the wait.
bool await_arrival_stamps();

// The arrival stamp among the control messages of one receive, if any.
std::optional<timespec> receive_stamp(const msghdr& message);

// The time of day a request left, from the control messages beside the
// copy of it that the kernel returns on the error queue; none where the
// system gives no transmit stamps.
std::optional<timespec> transmit_stamp(const msghdr& message);

// Whether the system returns a transmit stamp for every request it lets
// out: a reply read before its request's stamp may then wait for it.
bool gives_transmit_stamps();

// How much of a moment the system's arrival stamps cut off, in nanoseconds:
// a stamp may read up to that much before the datagram arrived.
std::int64_t stamp_cut_nanoseconds();
