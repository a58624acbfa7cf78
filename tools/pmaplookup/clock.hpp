// SPDX-License-Identifier: BSD-3-Clause
// The command's one clock: monotonic, in nanoseconds, so that a limit holds
// whatever the wall clock does.
#pragma once
#include "rpc/units.hpp"

#include <cerrno>
#include <ctime>
#include <sys/time.h>

namespace pmaplookup {

inline long long monotonic_ns() noexcept
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * nsec_per_sec + t.tv_nsec;
}

inline void sleep_until_ns(long long when) noexcept
{
	const timespec t{static_cast<time_t>(when / nsec_per_sec), static_cast<long>(when % nsec_per_sec)};
	while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
	}
}

inline timeval interval(long long usec) noexcept
{
	return {static_cast<time_t>(usec / usec_per_sec), static_cast<suseconds_t>(usec % usec_per_sec)};
}

inline timespec span(long long nsec) noexcept
{
	return {static_cast<time_t>(nsec / nsec_per_sec), static_cast<long>(nsec % nsec_per_sec)};
}

} // namespace pmaplookup
