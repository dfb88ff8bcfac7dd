#pragma once

#include <cstdint>
#include <optional>

#include <time.h>

// Whole microseconds from sent to received, modulo 2^32; never below zero.
std::uint32_t round_trip_microseconds(const timespec& sent, const timespec& received);

// Whether a datagram that arrived then can answer a request that left then:
// nothing that came before the request can be its answer. error is how far
// the two times together may be off, in nanoseconds: what carrying a kernel
// stamp over to the run's clock may be off by (see clock_pair), and how
// much of a moment the stamp cuts off. A datagram is early only where it
// arrived more than that before the request left.
bool arrived_after_request(const timespec& sent, const timespec& received, std::int64_t error);

// The two clocks read together, to carry kernel stamps, which are times of
// day, over to the run's clock: the time of day is read between two
// monotonic readings and taken to fall at their midpoint, so that a stamp
// carried over is off by at most half their spread, early or late; error is
// that half, rounded up. A preemption between the readings widens the
// spread, and with it the error, rather than moving the stamps unseen.
struct clock_pair {
    timespec time_of_day;
    timespec monotonic;
    std::int64_t error;
};

clock_pair pair_of_readings(const timespec& monotonic_before, const timespec& time_of_day,
                            const timespec& monotonic_after);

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
