// SPDX-License-Identifier: BSD-3-Clause
// The exporter's own counts, for /metrics: probes by outcome and by how long
// they took, probes in flight, and requests refused.
#pragma once
#include "lookups/outcome.hpp"
#include "output/line.hpp"

namespace pmaplookup {

// A probe begins, unless MOST are in flight already (then false).
bool enter_probe(long most) noexcept;
void leave_probe(const Outcome &out) noexcept;

// A request answered with an error of CODE (400, 404, 405, 503).
void count_refused(unsigned code) noexcept;

void put_counts(Line *text) noexcept;

} // namespace pmaplookup
