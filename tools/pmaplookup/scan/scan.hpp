// SPDX-License-Identifier: BSD-3-Clause
// A run over IPv4 blocks in random order, or in ascending order over one
// IPv4 block as HOST or a file of IPv4 blocks and addresses that do not
// overlap (walked in the file's order), as zmap runs: no record of a host in flight, whether it
// writes the found alone or every host's line. Its first datagrams go out as
// the walk of the order gives the hosts, at the rate; each repeat comes from
// another walk of the same order, a repeat interval behind; a reply is known
// by its keyed xid alone; the hosts that answered are kept until their limit
// ends, so that each is said once and not asked again. In random order a
// host is said as it ends, and one limit after the last first datagram the
// run ends; in ascending order a further walk says each host in turn, once
// it and every host before it have ended, and the run ends with the last.
// Its pace is its rate, whatever its limit, up to in_flight_max hosts in
// flight (8 MiB of their first datagrams' times).
#pragma once
#include "census/hosts.hpp"
#include "options.hpp"

#include <cstddef>

namespace pmaplookup {

constexpr std::size_t in_flight_max = std::size_t{1} << 20;

struct Pace;
struct Stats;
struct Monitor;

// Whether O's run over S goes as a scan.
bool can_scan(const Options &o, const Source &s) noexcept;

// The run: its exit status. S's walk is begun; PACE, STATS and M are open.
int scan(const Options &o, Source *s, Pace *pace, Stats *stats, Monitor *m) noexcept;

} // namespace pmaplookup
