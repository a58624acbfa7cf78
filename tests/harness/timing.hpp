// SPDX-License-Identifier: BSD-3-Clause
// Time bounds where the clock measures our code: natively. Under valgrind,
// which translates each path of code the first time it runs, under qemu-user,
// and in a build with the sanitizers, whose every process also runs
// LeakSanitizer's check as it exits (0.3 s and more on two busy cores), the
// time is the tool's: there a row asserts no "at once", and an end that the
// clock sets (a limit) is checked not to come before it and to come within a
// few seconds after it. The outcome, the message, descriptors and memory are
// asserted everywhere; the plain build asserts every bound.
#pragma once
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

} // namespace harness

// At once: within bound seconds, natively.
#define EXPECT_AT_ONCE(seconds, bound)                                   \
	do {                                                                 \
		if (!::harness::under_a_tool()) {                                \
			EXPECT_LT(seconds, bound) << "at once";                      \
		}                                                                \
	} while (0)

// At a time the clock sets: not before it (less early), and after it by late
// at most natively, by a few seconds under a tool.
#define EXPECT_ENDS_AT(seconds, limit, early, late)                                                       \
	do {                                                                                                  \
		EXPECT_GE(seconds, (limit) - (early)) << "before its time";                                       \
		EXPECT_LE(seconds, (limit) + (::harness::under_a_tool() ? ::harness::tool_slack_s : (late)))     \
		    << "late";                                                                                    \
	} while (0)
