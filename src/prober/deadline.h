#pragma once

#include <time.h>

// The moment the given number of seconds after start, on the same clock.
timespec deadline_after(const timespec& start, unsigned seconds);

// Whether a datagram that arrived then came within the run: at the
// deadline or before it.
bool arrived_by(const timespec& arrived, const timespec& deadline);

// Linux lets a sleep of poll overrun by a thousandth of its length (3 ms of
// three seconds); waits this long at most overrun by 50 us.
constexpr int MAX_WAIT_MILLISECONDS = 50;

// How long the next wait may last so that the run ends at the deadline and
// not before: whole milliseconds, rounded up, at most MAX_WAIT_MILLISECONDS;
// 0 once the deadline has come.
int milliseconds_left(const timespec& now, const timespec& deadline);
