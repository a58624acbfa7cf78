// SPDX-License-Identifier: BSD-3-Clause
// The one clock of the library and the command: monotonic, so that a limit
// holds whatever the wall clock does; and its conversions into the system's
// time structures.
#pragma once
#include "units.hpp"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

namespace pmaplookup {

// The clock that every deadline, sleep, timer and condition wait is on.
constexpr clockid_t the_clock = CLOCK_MONOTONIC;

inline long long monotonic_ns() noexcept
{
	timespec t;
	clock_gettime(the_clock, &t);
	return t.tv_sec * nsec_per_sec + t.tv_nsec;
}

inline long long monotonic_usec() noexcept { return monotonic_ns() / nsec_per_usec; }

inline void sleep_until_ns(long long when) noexcept
{
	const timespec t{static_cast<time_t>(when / nsec_per_sec), static_cast<long>(when % nsec_per_sec)};
	while (clock_nanosleep(the_clock, TIMER_ABSTIME, &t, nullptr) == EINTR) {
	}
}

constexpr long long usec_of(const timeval &t) noexcept
{
	return static_cast<long long>(t.tv_sec) * usec_per_sec + t.tv_usec;
}

constexpr timeval interval(long long usec) noexcept
{
	return {static_cast<time_t>(usec / usec_per_sec), static_cast<suseconds_t>(usec % usec_per_sec)};
}

constexpr timespec span(long long nsec) noexcept
{
	return {static_cast<time_t>(nsec / nsec_per_sec), static_cast<long>(nsec % nsec_per_sec)};
}

} // namespace pmaplookup
