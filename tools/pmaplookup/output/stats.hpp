// SPDX-License-Identifier: BSD-3-Clause
// What a run over many hosts has done so far: counted where it happens, by
// the sweep, the workers and the writer, and read once a second by the
// monitor. Each count is a relaxed atomic of its own: a snapshot is a set of
// counts read one by one, never torn, each at most a moment old.
#pragma once
#include "output/line.hpp"
#include "lookups/outcome.hpp"

#include <atomic>
#include <cstdint>

namespace pmaplookup {

using Count = std::atomic<std::uint64_t>;

struct Stats {
	long long began;         // monotonic ns
	std::uint64_t hosts_total; // 0: not known
	Count sent, repeats;     // the sweep's datagrams, and of them the repeats
	Count answers;           // replies from a host asked, to a try of its own
	Count answers_after[3];  // by the datagrams its try had sent when it came: 1, 2, 3 or more
	Count not_ours;          // replies dropped as from no host asked
	Count drops;             // datagrams the kernel dropped at the sweep's sockets
	Count hosts_done;
	Count outcomes[kind_count]; // the hosts done, by outcome: they sum to hosts_done
	bool ping;                  // --ping: found is served, and its words are counted too
	// A random run's order, set before the run: its seed and its shard.
	bool random;
	unsigned long long seed;
	unsigned long shard, shards;
};

inline void bump(Count *c, std::uint64_t n = 1) noexcept { c->fetch_add(n, std::memory_order_relaxed); }
inline std::uint64_t seen(const Count &c) noexcept { return c.load(std::memory_order_relaxed); }

// A reply to a try that had sent SENT datagrams.
void count_answer(Stats *s, unsigned sent) noexcept;
// A host's line, written.
void count_outcome(Stats *s, Kind kind) noexcept;

inline std::uint64_t seen(const Stats &s, Kind k) noexcept { return seen(s.outcomes[static_cast<std::size_t>(k)]); }

// The registrations whose program did not answer: --ping's words, summed.
std::uint64_t not_served_count(const Stats &s) noexcept;

// The answers that came only after a repeat.
inline std::uint64_t answers_on_repeat(const Stats &s) noexcept
{
	return seen(s.answers_after[1]) + seen(s.answers_after[2]);
}

// The --stats row: one JSON object, with its newline. RATE: datagrams a
// second since the last row.
void put_row(Line *l, const Stats &s, long long now, std::uint64_t rate, bool final) noexcept;

} // namespace pmaplookup
