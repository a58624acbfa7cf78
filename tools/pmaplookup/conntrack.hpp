// SPDX-License-Identifier: BSD-3-Clause
// The machine's connection tracker, as this network namespace has it. Where
// a firewall tracks connections, every datagram to a new address takes an
// entry of its table for the tracker's UDP timeout, and once the table is
// full every new connection of the machine fails, not only the run's.
#pragma once
#include "options.hpp"

#include <cstdint>

namespace pmaplookup {

struct Tracker {
	bool tracks;          // this namespace tracks connections
	bool bounded;         // its table has a size (nf_conntrack_max is not 0)
	std::uint64_t room;   // entries its table holds yet
	long udp_timeout_s;   // how long a UDP entry lives
};

// This namespace's tracker: tracks where the module is loaded and the
// namespace holds entries already, or its nftables rules call for them
// (ct, nat, masquerading, and iptables-nft's state and conntrack matches).
Tracker read_tracker() noexcept;

// The new addresses that a run of HOSTS (0: not known ahead) makes at RATE
// a second within the tracker's UDP timeout.
constexpr std::uint64_t new_within_timeout(const Tracker &t, std::uint64_t hosts, long rate) noexcept
{
	const std::uint64_t at_rate = static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(t.udp_timeout_s);
	return hosts != 0 && hosts < at_rate ? hosts : at_rate;
}

// Whether a run of HOSTS at RATE leaves room in T's table.
constexpr bool fits(const Tracker &t, std::uint64_t hosts, long rate) noexcept
{
	return !t.tracks || !t.bounded || new_within_timeout(t, hosts, rate) <= t.room;
}

// The highest rate whose new addresses fit T's table: 0 where none does.
constexpr long rate_that_fits(const Tracker &t) noexcept
{
	return t.udp_timeout_s > 0 ? static_cast<long>(t.room / static_cast<std::uint64_t>(t.udp_timeout_s)) : 0;
}

// Before a run over many hosts, of HOSTS (0: not known): -1 to go on, or
// exit_usage, having said why and what fits, where the run would fill the
// table. --conntrack-ok runs it as asked.
int spare_tracker(const Options &o, std::uint64_t hosts) noexcept;

} // namespace pmaplookup
