// SPDX-License-Identifier: BSD-3-Clause
// What a run says of each host: a text line, or a JSON object, each written
// whole with one write.
#pragma once
#include "lookup.hpp"
#include "options.hpp"

#include <cstddef>

namespace pmaplookup {

// A line being made, which grows as it must; a failed allocation is kept and
// reported when the line is written.
struct Line {
	char *bytes;
	std::size_t length, room;
	bool lost;
};

// The exit status of one host's outcome.
int status_of(Kind kind) noexcept;

// The run's exit status, from the worst of its outcomes so far (start with exit_found).
int worse(int status, Kind kind) noexcept;

// Writes one host's line, in the form -j and the run's size ask for. MANY: a
// line of a run over many hosts, which names its host. Returns false, having
// said why, when it could not be written.
bool report(const Options &o, Host host, const Outcome &out, bool many, Line *line) noexcept;

} // namespace pmaplookup
