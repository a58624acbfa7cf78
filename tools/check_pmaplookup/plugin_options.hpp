// SPDX-License-Identifier: BSD-3-Clause
// check_pmaplookup's command line: check_rpc's options as they stand, and
// the monitoring plugins' time thresholds and timeout.
#pragma once
#include "lookups/outcome.hpp"
#include "options.hpp"

#include <cstddef>

namespace pmaplookup {

// The monitoring plugins' states, and their exit statuses.
enum class State { ok = 0, warning = 1, critical = 2, unknown = 3 };

constexpr long timeout_default_ms = 10000; // the monitoring plugins' own

struct PluginOptions {
	Options lookup;              // host, program, protocol, --port as the command takes them
	u_long versions[versions_max]; // -c's, in its order; none: every version registered
	std::size_t version_count;
	long warning_ms, critical_ms; // 0: none
	long timeout_ms;              // the whole check's
	bool verbose;
};

// Fills OPTIONS from the command line: -1 to go on, else the exit status
// (--help, --version: OK; bad input: UNKNOWN, said).
int parse_plugin(int argc, char **argv, PluginOptions *options) noexcept;

} // namespace pmaplookup
