// SPDX-License-Identifier: BSD-3-Clause
// One probe: the command's own lookup of one host, and what it came to in
// Prometheus's text format.
#pragma once
#include "lookups/outcome.hpp"
#include "options.hpp"
#include "output/line.hpp"

namespace pmaplookup {

// O's lookup, in the calling thread, within O's limit.
Outcome run_probe(const Options &o) noexcept;

// The probe's metrics: its success, port, duration, outcome, and what is
// registered instead.
void put_probe(Line *text, const Options &o, const Outcome &out) noexcept;

} // namespace pmaplookup
