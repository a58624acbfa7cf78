// SPDX-License-Identifier: BSD-3-Clause
// The units of time that the library and the command count in, and the one
// rule for repeats over UDP, which both keep.
#pragma once

namespace pmaplookup {

constexpr long long nsec_per_sec = 1000000000, nsec_per_msec = 1000000, nsec_per_usec = 1000;
constexpr long long usec_per_sec = 1000000, usec_per_msec = 1000, msec_per_sec = 1000;

// n in whole units of unit, rounded up, for n at least 0: the one rounding
// from a finer unit to a coarser, so that no wait ends before its time.
constexpr long long ceil_div(long long n, long long unit) noexcept { return (n + unit - 1) / unit; }

// The RPC library's wait for an answer over UDP before the call is sent again.
constexpr long long repeat_at_most_usec = 5 * usec_per_sec;

// The interval between a lookup's repeats over UDP within LIMIT: a third of
// it, so that a short lookup still has two repeats; at most the usual wait.
// Rounded up to whole milliseconds, one at least: the RPC library counts its
// wait in those, and one under a millisecond never ends (the call is sent
// again and again).
constexpr long long repeat_usec(long long limit_usec) noexcept
{
	const long long third = limit_usec / 3;
	const long long usec = third < usec_per_msec ? usec_per_msec : ceil_div(third, usec_per_msec) * usec_per_msec;
	return usec < repeat_at_most_usec ? usec : repeat_at_most_usec;
}

} // namespace pmaplookup
