// SPDX-License-Identifier: BSD-3-Clause
// Time bounds where the clock measures our code: natively. Under valgrind,
// which translates each path of code the first time it runs, under qemu-user,
// and in a build with the sanitizers, whose every process also runs
// LeakSanitizer's check as it exits (0.3 s and more on two busy cores), the
// time is the tool's: there a row asserts no "at once", and an end that the
// clock sets (a limit) is checked not to come before it and to come within a
// few seconds more after it. The outcome, the message, descriptors and memory
// are asserted everywhere; the plain build asserts every bound.
//
// Each bound checked prints a "timing:" line with the time, its floor and its
// bound; scripts/ctest lists the rows that came nearest their bounds.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

namespace harness {

// The valgrind tests set PMAPLOOKUP_UNDER_VALGRIND, scripts/test-emulated
// PMAPLOOKUP_EMULATED; the sanitizers are known when built.
inline bool under_a_tool()
{
#if defined(__SANITIZE_ADDRESS__)
	return true;
#else
	return std::getenv("PMAPLOOKUP_UNDER_VALGRIND") != nullptr || std::getenv("PMAPLOOKUP_EMULATED") != nullptr;
#endif
}

constexpr double tool_slack_s = 3.0; // after a limit, under a tool

// How late a run of many hosts may end. CI's machine may have two cores,
// shared by four test runs and their builds, and it keeps a busy process from
// running for seconds, the longer the more the run has to do: measured
// there, such runs ended up to 3.7 s past their floor, a /16 of answers at
// 10000 a second at 2.7 times its floor while the kernel dropped its calls,
// and at 2000 a second, beside the fresh roots, at up to 2.2 times it: the
// pacing catches up 20 ms at a time, so every longer stall adds its rest.
// Four times the floor and 5 s more holds with room; what still shows is a
// fault that costs more, as a run that waits its hosts' limits one after
// another. The tight figures are the bench's, which runs alone.
constexpr double held_up_s = 5.0;
constexpr double late_on_a_shared_machine(double floor) { return held_up_s + 3 * floor; }

// One line a bound, for the list of the nearest.
inline void print_timing(double seconds, double floor, double bound)
{
	const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
	std::printf("timing: %s.%s: %.3f s, floor %.3f s, bound %.3f s\n", t ? t->test_suite_name() : "?",
	            t ? t->name() : "?", seconds, floor, bound);
}

} // namespace harness

// At once: within bound seconds, natively.
#define EXPECT_AT_ONCE(seconds, bound)                                   \
	do {                                                                 \
		if (!::harness::under_a_tool()) {                                \
			::harness::print_timing(seconds, 0, bound);                  \
			EXPECT_LT(seconds, bound) << "at once";                      \
		}                                                                \
	} while (0)

// At a time the clock sets: not before it (less early), and after it by late
// at most, and by a few seconds more under a tool.
#define EXPECT_ENDS_AT(seconds, limit, early, late)                                                    \
	do {                                                                                               \
		const double ends_at_bound_ =                                                                  \
		    (limit) + (late) + (::harness::under_a_tool() ? ::harness::tool_slack_s : 0.0);            \
		::harness::print_timing(seconds, limit, ends_at_bound_);                                       \
		EXPECT_GE(seconds, (limit) - (early)) << "before its time";                                    \
		EXPECT_LE(seconds, ends_at_bound_) << "late";                                                  \
	} while (0)
