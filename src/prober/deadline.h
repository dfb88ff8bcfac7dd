#pragma once

#include <time.h>

// The moment the given number of seconds after start, on the same clock.
timespec deadline_after(const timespec& start, unsigned seconds);

// How long a wait may last so that it ends at the deadline and not before:
// whole milliseconds, rounded up; 0 once the deadline has come.
int milliseconds_left(const timespec& now, const timespec& deadline);
