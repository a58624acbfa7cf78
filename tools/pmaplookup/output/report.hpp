// SPDX-License-Identifier: BSD-3-Clause
// What a run says of each host: a text line, or a JSON object, each written
// whole with one write.
#pragma once
#include "output/line.hpp"
#include "lookups/outcome.hpp"
#include "options.hpp"

namespace pmaplookup {

// The one word of an outcome, as JSON's "outcome" says it.
const char *outcome_word(Kind kind) noexcept;

// The exit status of one host's outcome.
int status_of(Kind kind) noexcept;

// The run's exit status, from the worst of its outcomes so far (start with exit_found).
int worse(int status, Kind kind) noexcept;

// Where a host's line goes: standard output or standard error, or -1 for
// nothing (-a, and the host not found).
int line_fd(const Options &o, const Outcome &out) noexcept;

// One host's line into LINE, in the form -j and the run's size ask for;
// false, having said so, when there is no memory for it.
bool put_line(const Options &o, Host host, const Outcome &out, bool many, Line *line) noexcept;

// A line that could not be written to FD, for ERROR: said.
void say_write_error(int fd, int error) noexcept;

// Writes one host's line, in the form -j and the run's size ask for. MANY: a
// line of a run over many hosts, which names its host. Returns false, having
// said why, when it could not be written.
bool report(const Options &o, Host host, const Outcome &out, bool many, Line *line) noexcept;

// Why a lookup failed, as the text form says after the host; for one that ran
// out of time, without the host. The RPC library's words come from a buffer
// of the process's: one thread at a time.
void put_reason(Line *l, const Options &o, const Outcome &out) noexcept;

// The pieces of a host's line that a table's lines share (listing.cpp): the
// host's keys, the transport's, those of the outcome to the object's end, and
// the text form of an outcome.
void put_host_keys(Line *l, Host h, const Outcome &out) noexcept;
void put_transport_key(Line *l, const Options &o) noexcept;
void put_outcome_keys(Line *l, const Options &o, const Outcome &out) noexcept;
void put_text(const Options &o, Host h, const Outcome &out, bool many, Line *l) noexcept;

// -l: each registration of the host's table, in the table's order; a host
// without one, the one line of its outcome.
void put_table(const Options &o, Host h, const Outcome &out, bool many, Line *l) noexcept;

} // namespace pmaplookup
