// SPDX-License-Identifier: BSD-3-Clause
// A run's window over its hosts: a fixed ring of slots, in flight or done and
// held for a line before theirs, whatever the hosts' number. One thread takes
// hosts into it from the source, others mark them done, and one writes their
// lines in the source's order. Its lock guards the counts and each slot's
// done and out; the rest of a slot passes with the host from the thread that
// holds it to the next.
#pragma once
#include "census/hosts.hpp"
#include "lookups/lookup.hpp"
#include "output/monitor.hpp"
#include "lookups/table.hpp"

#include <cstddef>
#include <cstdint>
#include <pthread.h>

namespace pmaplookup {

struct Slot {
	HostText host;
	Outcome out;
	bool done;
	bool promised;   // its addresses owed to the sweep by the worker that resolves it
	long long began; // when its limit began, for a host the sweep gave back; else 0
	bool over_tcp;   // -T any, and the sweep had no answer over UDP: TCP's part is left
	bool learn;      // "not registered" in the sweep: out holds it, and the table is left to read
};

struct Window {
	Slot *slots;
	Table *tables; // -l: each slot's, else null
	std::size_t size;
	Source *source;
	std::uint64_t taken;   // hosts read from the source
	std::uint64_t written; // lines written, or given up
	bool ended;            // the source has no more
	bool bad;              // it ended on a bad line, said
	pthread_mutex_t lock;
	pthread_cond_t done; // the host whose line is next is done, or the source ended
	pthread_cond_t room; // a run of slots is free again
	// Who waits, and for what: a wake for each host done or line written, where
	// nobody waited for that one, cost a system call a host.
	bool writer_waits;       // for the slot of line number AWAITED
	std::uint64_t awaited;
	bool room_wanted;        // the reader, for a run of free slots
	// As done (a random run): the slots done and not yet written, in the order
	// they were done; and the free slots, any of which the next host takes.
	// A slot freed only once every slot before it was written held the window
	// behind each silent host: 8192 hosts a second at -t 2, whatever -r said.
	bool as_done;
	std::size_t *done_ring;
	std::size_t done_head, done_count;
	std::size_t *spare; // free slots, as a stack
	std::size_t spare_count;
};

// SIZE slots, each with a table of its own with -l; with AS_DONE, lines
// written as hosts end, not in the source's order.
bool open_window(Window *w, std::size_t size, bool tables, bool as_done, Source *source) noexcept;
void close_window(Window *w) noexcept;

// The next host into its slot, once there is room for it; false when there
// are no more to take.
bool take(Window *w, Slot **slot) noexcept;

inline std::size_t index_of(const Window &w, const Slot *slot) noexcept
{
	return static_cast<std::size_t>(slot - w.slots);
}
inline Table *table_of(const Window &w, const Slot *slot) noexcept
{
	return w.tables ? &w.tables[index_of(w, slot)] : nullptr;
}

void set_done(Window *w, Slot *slot, const Outcome &out) noexcept;

// Writes each line as soon as it and every line before it are done (as it is
// done, with AS_DONE), each host counted in M's stats, and the terminal held
// from M's status line while it is written. Returns the run's status; after a
// line that could not be written, no more are.
int write_lines(Window *w, const Options &o, Monitor *m) noexcept;

} // namespace pmaplookup
