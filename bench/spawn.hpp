// SPDX-License-Identifier: BSD-3-Clause
// The programs that the bench starts and times: posix_spawn, not the
// harness's run_program, so that the starter's own cost, which falls on both
// rows of a ratio and pulls it toward 1, is kept to the least.
#pragma once
#include "measure.hpp"

namespace bench {

// Starts a program, reads what it prints, waits for it; false unless it exits 0
// having printed what was expected (when something is).
// EXPECT: its whole output, or with WITHIN, a line of it; null: any.
bool run_process(const char *const argv[], const char *expect, bool within = false);

// A whole run, its standard input from INPUT (null: /dev/null), its standard
// error dropped: whether it exited, the lines it printed, its time and its peak
// resident memory.
struct Spawned {
	bool ok;
	long lines, peak_kb;
	double seconds;
};
Spawned run_with_input(const char *const argv[], const char *input);

} // namespace bench
