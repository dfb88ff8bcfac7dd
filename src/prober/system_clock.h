#pragma once

#include <ctime>

// A clock that never steps, so no change of the system time shows up in a
// round trip.
timespec monotonic_now();

// The time of day, which kernel stamps are given in.
timespec time_of_day_now();
