// SPDX-License-Identifier: BSD-3-Clause
// What --exclude leaves out: its files read into sorted, merged ranges, and
// any address held against them.
#pragma once
#include "census/hosts.hpp"

namespace pmaplookup {

// Each of o.excludes's ranges into S's, sorted and merged; false, having
// said why, when one cannot be read or holds a line that is not an IPv4
// block or address.
bool read_excludes(const Options &o, Source *s) noexcept;

// Whether --exclude leaves A out: an IPv4 address in one of its ranges. The
// run holds every address it would send to against this, whatever its
// spelling or where it came from; a block's are left out as it is read.
bool left_out(const Source &source, const Address &a) noexcept;

// What a host left out says, whether as read or once its name resolved.
constexpr char left_out_why[] = "left out by --exclude";

// A host as read, held against what is never asked. WHY says why it is not
// (KIND: its text cannot be a host of a run asking FAMILY, or it spells an
// address that --exclude leaves out), or is null; ADDRESS says whether it
// spells one, AT.
struct Held {
	const char *why;
	Kind kind;
	bool address;
	Address at;
};
Held hold_host(const Source &source, const HostText &host, int family) noexcept;

} // namespace pmaplookup
