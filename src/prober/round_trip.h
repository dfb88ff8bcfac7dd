#pragma once

#include <cstdint>
#include <optional>

#include <time.h>

// Whole microseconds from sent to received, modulo 2^32; never below zero.
std::uint32_t round_trip_microseconds(const timespec& sent, const timespec& received);

// Whether a datagram that arrived then can answer a request that left then:
// nothing that came before the request can be its answer. Held to the
// microsecond, the coarsest arrival stamp a system gives.
bool arrived_after_request(const timespec& sent, const timespec& received);

// Whether a datagram to the process itself was stamped when it arrived: no
// later than a clock read after it was sent and before it was received. A
// kernel that stamps as datagrams are read stamps it after that read.
bool stamped_on_arrival(const timespec& stamp, const timespec& read_before_receive);

// A kernel stamp, which is a time of day, on the monotonic clock: its age,
// by the time of day read right after the stamp was taken off the socket,
// is subtracted from the monotonic clock read at the same moment. None
// without a stamp, or when the stamp lies in the future or before the run
// began, as when the time of day was stepped in between.
std::optional<timespec> stamp_on_monotonic_clock(const std::optional<timespec>& stamp,
                                                 const timespec& time_of_day_now,
                                                 const timespec& monotonic_now,
                                                 const timespec& run_start);

// The send time of a request once its transmit stamp, on the monotonic
// clock, has come: the stamp when it falls between the clock read just
// before this request's send and the one before the next send (or now),
// and the earlier reading otherwise, since then it belongs to another send.
timespec transmit_time(const std::optional<timespec>& stamp, const timespec& read_before_send,
                       const timespec& read_before_next_send);
