// SPDX-License-Identifier: BSD-3-Clause
// A run that writes the found alone, over IPv4 blocks in random order, as
// zmap runs: no record of a host in flight. Its first datagrams go out as
// the walk of the order gives the hosts, at the rate; each repeat comes from
// another walk of the same order, a repeat interval behind; a reply is known
// by its keyed xid alone; the hosts that answered are kept until their limit
// ends, so that each is said once and not asked again; and one limit after
// the last first datagram the run ends. Its pace is its rate, whatever its
// limit, up to 2^20 hosts in flight (8 MiB of their first datagrams' times).
#pragma once
#include "census/hosts.hpp"
#include "options.hpp"

namespace pmaplookup {

struct Pace;
struct Stats;
struct Monitor;

// Whether O's run over S goes as a scan.
bool can_scan(const Options &o, const Source &s) noexcept;

// The run: its exit status. S's walk is begun; PACE, STATS and M are open.
int scan(const Options &o, Source *s, Pace *pace, Stats *stats, Monitor *m) noexcept;

} // namespace pmaplookup
