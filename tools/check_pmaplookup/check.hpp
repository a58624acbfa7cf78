// SPDX-License-Identifier: BSD-3-Clause
// The check itself: the host's versions of the program, each looked up and
// its NULL call made at its port, within the check's timeout.
#pragma once
#include "lookups/outcome.hpp"
#include "plugin_options.hpp"

#include <cstddef>

namespace pmaplookup {

struct Checked {
	u_long version;
	long limit_ms; // its share of the timeout
	Outcome out;
};

struct Check {
	Outcome first;         // a failure before any version: no address, or no table
	bool failed_first;     // FIRST holds it
	Checked at[versions_max];
	std::size_t count;     // 0 with !failed_first: nothing registered
	long long nsec;        // the whole check's
};

// P's check, in this thread; never longer than its timeout.
void run_check(const PluginOptions &p, Check *c) noexcept;

} // namespace pmaplookup
