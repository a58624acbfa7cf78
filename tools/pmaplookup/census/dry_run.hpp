// SPDX-License-Identifier: BSD-3-Clause
// --dry-run: what a run would ask, one host a line, in its order, with its
// exclusions and its shard. No socket is opened and nothing is sent: how a
// user checks a census before it runs.
#pragma once
#include "options.hpp"

namespace pmaplookup {

// The run's exit status for bad input or a write error; 0 otherwise.
int dry_run(const Options &o) noexcept;

} // namespace pmaplookup
