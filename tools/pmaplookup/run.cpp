// SPDX-License-Identifier: BSD-3-Clause
// The routing of a run: the reader hands each host on as it comes, an address
// asked over UDP to the sweep, any other to the workers; the sweep gives back
// the hosts it cannot finish. The window keeps them in order, the workers
// look them up.
#include "run.hpp"

#include "conntrack.hpp"
#include "scan/scan.hpp"

#include "lookups/ask.hpp"
#include "rpc/clock.hpp"
#include "census/excludes.hpp"
#include "census/hosts.hpp"
#include "lookups/lookup.hpp"
#include "output/monitor.hpp"
#include "pace.hpp"
#include "output/report.hpp"
#include "sweep/sweep.hpp"
#include "lookups/table.hpp"
#include "threads.hpp"
#include "window.hpp"
#include "lookups/workers.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pmaplookup {
namespace {

constexpr std::size_t thread_stack = std::size_t{256} * 1024;
// Hosts in flight, or done and held for a line before them: room for the
// answers of a second or two while the first host of the window is silent.
constexpr std::size_t window_hosts = 16384;
// With -l a slot holds a host's table, up to 64 KiB: enough for -P's most.
constexpr std::size_t list_window_hosts = 1024;

struct Run {
	const Options *options;
	Window window;
	Workers workers;
	Pace pace;    // -r, for the sweep's datagrams and the workers' lookups
	Sweep *sweep; // or null: every host to the workers
	Stats stats;
	Monitor monitor;
};

bool swept_all(const Run *run, const Addresses &a) noexcept
{
	for (std::size_t i = 0; i < a.count; ++i)
		if (!sweeps_address(run->sweep, a.at[i]))
			return false;
	return true;
}

// The outcome of a host that is not asked, for WHY (KIND), at AT where it
// has an address.
Outcome not_asked(Kind kind, const char *why, const Address *at) noexcept
{
	Outcome out{};
	out.kind = kind;
	out.why_not = why;
	if (at) {
		out.addressed = true;
		out.address = *at;
	}
	return out;
}

// The table that the sweep left to read, at the rate.
void learn_here(Run *run, Slot *slot, Outcome *out) noexcept
{
	const Options &o = *run->options;
	wait_turn(&run->pace);
	*out = slot->out;
	learn_versions(o, deadline_of(o, slot->began), out);
	out->nsec = monotonic_ns() - slot->began;
}

// A's addresses less those that --exclude leaves out, kept in their order;
// false, with OUT said, when none is left.
bool admitted(const Source &source, Addresses *a, Outcome *out) noexcept
{
	const Address first = a->at[0];
	std::size_t kept = 0;
	for (std::size_t i = 0; i < a->count; ++i)
		if (!left_out(source, a->at[i]))
			a->at[kept++] = a->at[i];
	a->count = kept;
	if (kept == 0)
		*out = not_asked(Kind::excluded, left_out_why, &first);
	return kept > 0;
}

// SLOT's host looked up in this thread, its first datagram at the run's rate
// (the turn taken before its limit begins); or, promised to the sweep, its
// addresses handed there when the sweep asks them all (then false).
bool look_up_here(Run *run, Slot *slot, Resolution *r, Outcome *out) noexcept
{
	const Options &o = *run->options;
	const bool promised = slot->promised;
	slot->promised = false;
	if (!promised)
		wait_turn(&run->pace);
	const long long began = slot->began ? slot->began : monotonic_ns();
	Addresses a;
	const bool any = addresses_of(o, Host{slot->host.text, slot->host.length}, r, began, &a, out) &&
	                 admitted(*run->window.source, &a, out);
	if (promised && any && swept_all(run, a)) {
		hand_name(run->sweep, index_of(run->window, slot), a, began);
		return false;
	}
	if (promised) {
		wont_hand(run->sweep);
		if (any)
			wait_turn(&run->pace);
	}
	Options here = o;
	if (slot->over_tcp)
		here.transport = Transport::tcp;
	if (any)
		ask_addresses(here, a, began, out, table_of(run->window, slot));
	return true;
}

// A worker's job: its host's outcome, or its addresses to the sweep. True
// when the resolution is still the resolver's.
bool job(void *context, std::size_t index, Resolution *r) noexcept
{
	Run *run = static_cast<Run *>(context);
	Slot *slot = &run->window.slots[index];
	Outcome out;
	if (!r) {
		if (slot->promised)
			wont_hand(run->sweep);
		out = failed_outcome(ENOMEM);
	} else if (slot->learn) {
		learn_here(run, slot, &out);
	} else if (!look_up_here(run, slot, r, &out)) {
		return false; // the sweep's now
	}
	set_done(&run->window, slot, out);
	return r && resolver_holds(out);
}

// A host for the workers; PROMISED, its addresses owed to the sweep. With no
// worker at all, the host fails here.
void give_to_workers(Run *run, Slot *slot, bool promised) noexcept
{
	slot->promised = promised;
	if (promised)
		will_hand(run->sweep);
	const int error = give(&run->workers, index_of(run->window, slot));
	if (error == 0)
		return;
	if (promised)
		wont_hand(run->sweep);
	set_done(&run->window, slot, failed_outcome(error));
}

// The address of a host for the sweep at once (one of another family than
// -4 or -6 allows was refused before): IPv4, or IPv6 without a scope. Any
// other goes to the workers, which resolve a name or a scope.
bool for_the_sweep(const Run *run, const Address &to) noexcept { return run->sweep && sweeps_address(run->sweep, to); }

// Reads the source through, handing each host on as it comes.
void *read_hosts(void *arg) noexcept
{
	Run *run = static_cast<Run *>(arg);
	Slot *slot = nullptr;
	while (take(&run->window, &slot)) {
		const Held held = hold_host(*run->window.source, slot->host, run->options->family);
		if (held.why) // no lookup to make
			set_done(&run->window, slot,
			         not_asked(held.kind, held.why, held.kind == Kind::excluded ? &held.at : nullptr));
		else if (held.address && for_the_sweep(run, held.at))
			hand(run->sweep, index_of(run->window, slot), held.at);
		else
			give_to_workers(run, slot, run->sweep != nullptr);
	}
	if (run->sweep)
		hand_no_more(run->sweep);
	no_more_from(&run->workers);
	return nullptr;
}

void swept(void *context, std::size_t index, const Outcome &out) noexcept
{
	Run *run = static_cast<Run *>(context);
	set_done(&run->window, &run->window.slots[index], out);
}

// A host that the sweep could not ask as it asks the others, asked over UDP
// without an answer under -T any, or that answered "not registered": for a
// worker, within the limit that it began in the sweep.
void swept_elsewhere(void *context, std::size_t index, const Outcome &out) noexcept
{
	Run *run = static_cast<Run *>(context);
	Slot *slot = &run->window.slots[index];
	slot->began = monotonic_ns() - out.nsec;
	slot->over_tcp = run->options->transport == Transport::any && unanswered(out.err);
	slot->learn = out.kind == Kind::not_registered;
	slot->out = out;
	give_to_workers(run, slot, false);
}

void *sweep_all(void *arg) noexcept
{
	Run *run = static_cast<Run *>(arg);
	void *sweep = run_sweep(run->sweep, {swept, swept_elsewhere, run});
	no_more_from(&run->workers);
	return sweep;
}

// The sweep takes a UDP run's addresses for a UDP port, and those of -T any
// for its UDP part; unless -w waits for a port (the workers ask again), a TCP
// port is asked (rpcbind answers GETVERSADDR for the netid of the transport
// that carried it, so the workers read DUMP's list), -l reads whole tables
// (each a worker's), --port asks none, or the socket cannot be had (the workers then ask each
// host on their own).
Sweep *sweep_for(const Options &o, Pace *pace, Stats *stats) noexcept
{
	if (o.transport == Transport::tcp || o.wait || o.protocol != IPPROTO_UDP || o.list || o.port)
		return nullptr;
	return open_sweep(o, window_hosts, pace, stats);
}

// What holds a run's hosts in flight: the sweep's window, or the workers.
struct Places {
	std::size_t count;
	const char *one, *many;
	long per_host; // turns of the rate a silent host takes
};

// A host that gives no answer holds its place for its whole limit, so over
// silent hosts those places, not the rate, may set a run's pace: said as the
// run starts, for a run of more hosts than it has places.
void say_places(const Options &o, std::uint64_t known, const Places &p) noexcept
{
	const long limit_ms = ms_allowed(o);
	const long long rate = rate_of(o);
	const double hosts_a_second = static_cast<double>(p.count) * msec_per_sec / static_cast<double>(limit_ms);
	if (known <= p.count || hosts_a_second * static_cast<double>(p.per_host) >= static_cast<double>(rate))
		return;
	char seconds[16], held[64];
	put_seconds(limit_ms, seconds);
	if (p.count == 1)
		(void)std::snprintf(held, sizeof held, "the run's one %s", p.one);
	else
		(void)std::snprintf(held, sizeof held, "one of %zu %s", p.count, p.many);
	(void)std::fprintf(stderr,
	                   "pmaplookup: a host that gives no answer holds %s for its limit of %s s: over such hosts this "
	                   "run asks at most %.6g a second, not the %lld that -r %lld allows\n",
	                   held, seconds, hosts_a_second, rate / p.per_host, rate);
}

// A run whose answers this machine dropped says so at its end: a host that
// gave no answer may have answered.
void say_drops(std::uint64_t drops) noexcept
{
	if (drops > 0)
		(void)std::fprintf(stderr,
		                   "pmaplookup: this machine dropped %llu datagrams for the run, for want of room at its "
		                   "socket: a host that gave no answer may have answered; lower -r, or raise "
		                   "net.core.rmem_max\n",
		                   static_cast<unsigned long long>(drops));
}

// Nor can the path's losses be counted, but they show: a host that answered
// only a repeat lost the datagrams before it. More than one answer in twenty
// so is said, where there are enough of them to say something of the path
// (one late answer of a few hosts is a busy peer's moment).
constexpr std::uint64_t repeats_worth_saying = 10;

void say_repeats(const Stats &s) noexcept
{
	const std::uint64_t answers = seen(s.answers), late = answers_on_repeat(s);
	if (late >= repeats_worth_saying && late * 20 > answers)
		(void)std::fprintf(stderr,
		                   "pmaplookup: %llu of %llu answers (%.1f%%) came only after a repeat: the path or the hosts "
		                   "lost the datagrams before them; a lower -r may lose fewer\n",
		                   static_cast<unsigned long long>(late), static_cast<unsigned long long>(answers),
		                   100.0 * static_cast<double>(late) / static_cast<double>(answers));
}

// What the run keeps until the process ends: a resolver thread may still hold
// a host's name or its request.
Run the_run;
Source the_source;
Options the_options;

// A run whose every host --exclude left out would end without a word.
int nothing_left(int status) noexcept
{
	(void)std::fputs("pmaplookup: nothing was asked: --exclude leaves out every host of the run\n", stderr);
	return status;
}

// The run's counts as the source laid them out, and its monitor: false
// when --stats FILE cannot be opened (said).
bool watch_run(const Options &o, const Source &source, Run *run) noexcept
{
	run->stats.hosts_total = source.known;
	run->stats.random = source.random;
	run->stats.ping = o.ping;
	run->stats.seed = source.seed;
	run->stats.shard = source.shard;
	run->stats.shards = source.shards;
	return open_monitor(&run->monitor, o, &run->stats);
}

// The sweep ended, then the monitor (its last row), then everything else:
// the run's status, with what was lost on the way.
int end_run(const Options &o, Run *run, bool sweeping, int status) noexcept
{
	if (sweeping) { // before the workers: it may give them hosts until it ends
		run->stats.drops.store(sweep_drops(run->sweep), std::memory_order_relaxed);
		close_sweep(run->sweep);
	}
	if (!close_monitor(&run->monitor))
		status = worse(status, Kind::failed); // its rows are lost
	say_drops(seen(run->stats.drops));
	say_repeats(run->stats);
	close_workers(&run->workers); // none without the reader
	close_pace(&run->pace);
	close_window(&run->window);
	close_hosts(&the_source);
	return status == exit_found && o.exclude_count > 0 && seen(run->stats, Kind::excluded) == seen(run->stats.hosts_done)
	           ? nothing_left(exit_usage)
	           : status;
}

// A run without records of its hosts in flight (scan/scan.hpp), and its end.
int scan_run(const Options &o, Run *run) noexcept
{
	the_options = o;
	the_options.limit_ms = ms_allowed(o);
	open_pace(&run->pace, rate_of(o));
	int status = scan(the_options, &the_source, &run->pace, &run->stats, &run->monitor);
	if (!close_monitor(&run->monitor))
		status = worse(status, Kind::failed);
	say_drops(seen(run->stats.drops));
	say_repeats(run->stats);
	close_pace(&run->pace);
	close_hosts(&the_source);
	// What --exclude leaves out is not walked: a run of none asked nothing.
	return status == exit_found && o.exclude_count > 0 && seen(run->stats.hosts_done) == 0 ? nothing_left(exit_usage)
	                                                                                       : status;
}

} // namespace

int run_many(const Options &o) noexcept
{
	hold_unwinder(); // before the run takes descriptors
	if (!open_hosts(o, &the_source))
		return exit_usage;
	if (const int status = spare_tracker(o, the_source.known); status >= 0) {
		close_hosts(&the_source); // nothing sent
		return status;
	}
	Run *run = &the_run;
	if (!watch_run(o, the_source, run)) {
		close_hosts(&the_source);
		return exit_failed;
	}
	if (can_scan(o, the_source))
		return !the_source.random || the_source.walking || walk_blocks_alone(&the_source) ? scan_run(o, run)
		                                                                                   : exit_failed;
	long count = o.parallel ? o.parallel : parallel_default;
	if (the_source.known != 0 && static_cast<std::uint64_t>(count) > the_source.known)
		count = static_cast<long>(the_source.known);
	count = workers_allowed(count);
	// Every lookup bounded, pmap_getport_timed's or pmap_getport_tcp's: the 60 s
	// promised without -t are the limit.
	the_options = o;
	the_options.limit_ms = ms_allowed(o);
	run->options = &the_options;
	const std::size_t size = o.list ? list_window_hosts : window_hosts;
	open_pace(&run->pace, rate_of(o));
	int error = open_window(&run->window, size, o.list, the_source.random, &the_source) ? 0 : ENOMEM;
	run->sweep = error == 0 ? sweep_for(the_options, &run->pace, &run->stats) : nullptr;
	pthread_t reader, sweeper;
	const bool sweeping = run->sweep && start_thread(&sweeper, sweep_all, run, thread_stack, false) == 0;
	if (run->sweep && !sweeping) {
		close_sweep(run->sweep);
		run->sweep = nullptr;
	}
	if (error == 0 && !open_workers(&run->workers, size, count, sweeping ? 2 : 1, job, run))
		error = ENOMEM;
	if (error == 0 && sweeping)
		say_places(the_options, the_source.known, {window_hosts, "place in flight", "places in flight", o.tries});
	else if (error == 0)
		say_places(the_options, the_source.known, {static_cast<std::size_t>(count), "worker (-P)", "workers (-P)", 1});
	if (error == 0)
		error = start_thread(&reader, read_hosts, run, thread_stack, false);
	int status = exit_failed;
	if (error == 0) {
		status = write_lines(&run->window, the_options, &run->monitor);
		pthread_join(reader, nullptr);
	} else {
		(void)std::fprintf(stderr, "pmaplookup: no thread for a lookup: %s\n", std::strerror(error));
		if (run->sweep)
			hand_no_more(run->sweep);
	}
	if (sweeping)
		pthread_join(sweeper, nullptr);
	return end_run(o, run, sweeping, status);
}

} // namespace pmaplookup
