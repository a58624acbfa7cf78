// SPDX-License-Identifier: BSD-3-Clause
#include "run.hpp"

#include "clock.hpp"
#include "hosts.hpp"
#include "lookup.hpp"
#include "pace.hpp"
#include "report.hpp"
#include "sweep.hpp"
#include "table.hpp"
#include "threads.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

namespace pmaplookup {
namespace {

// A lookup in flight holds a socket, and its name's resolution in the C
// library's thread one or two more; the rest is the process's own.
constexpr rlim_t descriptors_per_lookup = 3, descriptors_kept = 16;
constexpr std::size_t worker_stack = std::size_t{256} * 1024;
// Hosts in flight, or done and held for a line before them: room for the
// answers of a second or two while the first host of the window is silent.
constexpr std::size_t window_hosts = 16384;
// With -l a slot holds a host's table, up to 64 KiB: enough for -P's most.
constexpr std::size_t list_window_hosts = 1024;

struct Slot {
	HostText host;
	Outcome out;
	bool done;
	bool promised;   // its addresses owed to the sweep by the worker that resolves it
	long long began; // when its limit began, for a host the sweep gave back; else 0
	bool over_tcp;   // -T any, and the sweep had no answer over UDP: TCP's part is left
	bool learn;      // "not registered" in the sweep: out holds it, and the table is left to read
};

// The hosts in flight and those done but not yet written: a fixed window over
// the hosts, whatever their number. One thread reads the source and hands
// each host on: an address asked over UDP to the sweep, any other to the
// workers, which start as they are needed, up to -P. A worker resolves a
// name, and hands its addresses to the sweep when the sweep can ask them all.
struct Run {
	const Options *options;
	Source *source;
	Slot *slots;
	Table *tables;      // -l: each slot's, else null
	std::size_t window;
	Pace pace;          // -r, for the sweep's datagrams and the workers' lookups
	Sweep *sweep;       // or null: every host to the workers
	std::size_t *work;  // the workers' hosts, by slot: a ring of WINDOW
	std::size_t work_head, work_count;
	int producers;      // of the workers' hosts, the reader and the sweep: none left, no more work
	long workers, idle; // started, and waiting for a host
	long workers_most;
	pthread_t *threads;
	std::uint64_t taken;   // hosts read from the source
	std::uint64_t written; // lines written, or given up
	bool ended;            // the source has no more
	bool bad;              // it ended on a bad line, said
	bool stop;             // no more to take: a line could not be written
	Resolution *held;      // resolutions given up on, which the C library may still hold
	pthread_mutex_t lock;
	pthread_cond_t done;       // a host is done, or the source ended
	pthread_cond_t room;       // a line was written
	pthread_cond_t work_ready; // a host for the workers, or no more
};

// The next host into its slot, once there is room for it; false when there
// are no more to take. Reads without the lock: a pipe that waits for its
// writer holds up no line that is done.
bool take(Run *run, Slot **slot) noexcept
{
	pthread_mutex_lock(&run->lock);
	while (!run->ended && !run->stop && run->taken - run->written == run->window)
		pthread_cond_wait(&run->room, &run->lock);
	const bool go = !run->ended && !run->stop;
	Slot *s = &run->slots[run->taken % run->window];
	pthread_mutex_unlock(&run->lock);
	const Next got = go ? next_host(run->source, &s->host) : Next::end;
	pthread_mutex_lock(&run->lock);
	if (got == Next::host) {
		s->done = false;
		s->promised = false;
		s->began = 0;
		s->over_tcp = false;
		s->learn = false;
		++run->taken;
	} else if (go) {
		run->ended = true;
		run->bad = got == Next::bad;
		pthread_cond_broadcast(&run->done);
	}
	pthread_mutex_unlock(&run->lock);
	*slot = s;
	return got == Next::host;
}

void set_done(Run *run, Slot *slot, const Outcome &out) noexcept
{
	pthread_mutex_lock(&run->lock);
	slot->out = out;
	slot->done = true;
	pthread_cond_broadcast(&run->done);
	pthread_mutex_unlock(&run->lock);
}

// The workers' next host; false when no more will come.
bool next_work(Run *run, Slot **slot) noexcept
{
	pthread_mutex_lock(&run->lock);
	++run->idle;
	while (run->work_count == 0 && run->producers > 0)
		pthread_cond_wait(&run->work_ready, &run->lock);
	--run->idle;
	const bool any = run->work_count > 0;
	if (any) {
		*slot = &run->slots[run->work[run->work_head]];
		run->work_head = (run->work_head + 1) % run->window;
		--run->work_count;
	}
	pthread_mutex_unlock(&run->lock);
	return any;
}

bool swept_all(const Run *run, const Addresses &a) noexcept
{
	for (std::size_t i = 0; i < a.count; ++i)
		if (!sweeps_address(run->sweep, a.at[i]))
			return false;
	return true;
}

// SLOT's host looked up in this thread, its first datagram at the run's rate
// (the turn taken before its limit begins); or, promised to the sweep, its
// addresses handed there when the sweep asks them all (then false).
bool look_up_here(Run *run, Slot *slot, Resolution *r, Outcome *out) noexcept
{
	const Options &o = *run->options;
	if (slot->learn) { // one more datagram, at the rate
		wait_turn(&run->pace);
		*out = slot->out;
		learn_versions(o, deadline_of(o, slot->began), out);
		out->nsec = monotonic_ns() - slot->began;
		return true;
	}
	const bool promised = slot->promised;
	slot->promised = false;
	if (!promised)
		wait_turn(&run->pace);
	const long long began = slot->began ? slot->began : monotonic_ns();
	Addresses a;
	const bool any = addresses_of(o, Host{slot->host.text, slot->host.length}, r, began, &a, out);
	if (promised && any && swept_all(run, a)) {
		hand_name(run->sweep, static_cast<std::size_t>(slot - run->slots), a, began);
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
		ask_addresses(here, a, began, out, run->tables ? &run->tables[slot - run->slots] : nullptr);
	return true;
}

void no_memory(Outcome *out) noexcept
{
	*out = Outcome{};
	out->kind = Kind::failed;
	out->err.cf_stat = RPC_SYSTEMERROR;
	out->err.cf_error.re_errno = ENOMEM;
}

// One of the producers of the workers' hosts has no more.
void no_more_from(Run *run) noexcept
{
	pthread_mutex_lock(&run->lock);
	--run->producers;
	pthread_cond_broadcast(&run->work_ready);
	pthread_mutex_unlock(&run->lock);
}

// Takes hosts until none is left, each looked up in this thread.
void *work(void *arg) noexcept
{
	Run *run = static_cast<Run *>(arg);
	Resolution *r = static_cast<Resolution *>(std::calloc(1, sizeof *r));
	Slot *slot = nullptr;
	while (next_work(run, &slot)) {
		Outcome out;
		if (!r) {
			if (slot->promised)
				wont_hand(run->sweep);
			no_memory(&out);
		} else if (!look_up_here(run, slot, r, &out)) {
			continue; // the sweep's now
		}
		Resolution *held = nullptr;
		if (r && out.kind == Kind::no_address && out.out_of_time) {
			held = r; // still the resolver's: a fresh one for the next name
			r = static_cast<Resolution *>(std::calloc(1, sizeof *r));
		}
		if (held) {
			pthread_mutex_lock(&run->lock);
			held->held_next = run->held;
			run->held = held;
			pthread_mutex_unlock(&run->lock);
		}
		set_done(run, slot, out);
	}
	std::free(r);
	return nullptr;
}

// How many workers the descriptors allow, raising the soft limit toward the
// hard one as far as WANTED needs. Before any lookup: the RPC library sizes
// its tables by the limit when it first makes a client.
long workers_allowed(long wanted) noexcept
{
	rlimit fds;
	if (getrlimit(RLIMIT_NOFILE, &fds) != 0)
		return wanted;
	const rlim_t need = static_cast<rlim_t>(wanted) * descriptors_per_lookup + descriptors_kept;
	if (fds.rlim_cur != RLIM_INFINITY && fds.rlim_cur < need) {
		fds.rlim_cur = fds.rlim_max == RLIM_INFINITY || fds.rlim_max > need ? need : fds.rlim_max;
		(void)setrlimit(RLIMIT_NOFILE, &fds);
		(void)getrlimit(RLIMIT_NOFILE, &fds);
	}
	if (fds.rlim_cur == RLIM_INFINITY || fds.rlim_cur >= need)
		return wanted;
	const rlim_t fit = fds.rlim_cur > descriptors_kept ? (fds.rlim_cur - descriptors_kept) / descriptors_per_lookup : 0;
	return fit > 0 ? static_cast<long>(fit) : 1;
}

// A host for the workers, and one more worker when none is idle and -P
// allows; PROMISED, its addresses owed to the sweep. With no worker at all,
// the host fails here.
void give_to_workers(Run *run, Slot *slot, bool promised) noexcept
{
	slot->promised = promised;
	if (promised)
		will_hand(run->sweep);
	pthread_mutex_lock(&run->lock);
	int error = 0;
	if (run->idle == 0 && run->workers < run->workers_most) {
		error = start_thread(&run->threads[run->workers], work, run, worker_stack, false);
		run->workers += error == 0;
	}
	const bool alone = run->workers == 0;
	if (!alone) {
		run->work[(run->work_head + run->work_count++) % run->window] = static_cast<std::size_t>(slot - run->slots);
		pthread_cond_signal(&run->work_ready);
	}
	pthread_mutex_unlock(&run->lock);
	if (alone) {
		if (slot->promised)
			wont_hand(run->sweep);
		Outcome out{};
		out.kind = Kind::failed;
		out.err.cf_stat = RPC_SYSTEMERROR;
		out.err.cf_error.re_errno = error;
		set_done(run, slot, out);
	}
}

// The address of a host for the sweep at once: an address of a family that
// -4 or -6 allows, IPv6 without a scope. Any other goes to the workers, which
// resolve a name or a scope, and say why an address of the other family is
// not asked.
bool for_the_sweep(const Run *run, const HostText &host, Address *to) noexcept
{
	char text[INET6_ADDRSTRLEN];
	if (!run->sweep || host.length >= sizeof text)
		return false;
	std::memcpy(text, host.text, host.length);
	text[host.length] = '\0';
	*to = Address{};
	const int family = run->options->family;
	if (family != AF_INET6 && inet_pton(AF_INET, text, &to->v4.sin_addr) == 1)
		to->v4.sin_family = AF_INET;
	else if (family != AF_INET && inet_pton(AF_INET6, text, &to->v6.sin6_addr) == 1)
		to->v6.sin6_family = AF_INET6;
	return to->sa.sa_family != AF_UNSPEC && sweeps_address(run->sweep, *to);
}

// Reads the source through, handing each host on as it comes.
void *read_hosts(void *arg) noexcept
{
	Run *run = static_cast<Run *>(arg);
	Slot *slot = nullptr;
	while (take(run, &slot)) {
		Address to;
		Outcome out{};
		out.why_not = not_a_host(Host{slot->host.text, slot->host.length});
		if (out.why_not) { // no lookup to make
			out.kind = Kind::not_a_host;
			set_done(run, slot, out);
		} else if (for_the_sweep(run, slot->host, &to))
			hand(run->sweep, static_cast<std::size_t>(slot - run->slots), to);
		else
			give_to_workers(run, slot, run->sweep != nullptr);
	}
	if (run->sweep)
		hand_no_more(run->sweep);
	no_more_from(run);
	return nullptr;
}

void swept(void *context, std::size_t index, const Outcome &out) noexcept
{
	Run *run = static_cast<Run *>(context);
	set_done(run, &run->slots[index], out);
}

// A host that the sweep could not ask as it asks the others, or asked over
// UDP without an answer under -T any: for a worker, within the limit that it
// began in the sweep.
void swept_elsewhere(void *context, std::size_t index, const Outcome &out) noexcept
{
	Run *run = static_cast<Run *>(context);
	Slot *slot = &run->slots[index];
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
	no_more_from(run);
	return sweep;
}

// The sweep takes a UDP run's addresses for a UDP port, and those of -T any
// for its UDP part; unless -w waits for a port (the workers ask again), a TCP
// port is asked (rpcbind answers GETVERSADDR for the netid of the transport
// that carried it, so the workers read DUMP's list), -l reads whole tables
// (each a worker's), or the socket cannot be had (the workers then ask each
// host on their own).
Sweep *sweep_for(const Options &o, Pace *pace) noexcept
{
	if (o.transport == Transport::tcp || o.wait || o.protocol != IPPROTO_UDP || o.list)
		return nullptr;
	return open_sweep(o, window_hosts, pace);
}

// Writes each line as soon as it and every line before it are done. Returns
// the run's status; after a line that could not be written, no more are.
int write_in_order(Run *run) noexcept
{
	int status = exit_found;
	bool writing = true;
	Line line{};
	for (std::uint64_t i = 0;; ++i) {
		pthread_mutex_lock(&run->lock);
		Slot *slot = &run->slots[i % run->window];
		while (!(i < run->taken && slot->done) && !((run->ended || run->stop) && i == run->taken))
			pthread_cond_wait(&run->done, &run->lock);
		const bool last = i == run->taken;
		pthread_mutex_unlock(&run->lock);
		if (last)
			break;
		status = worse(status, slot->out.kind);
		if (writing && !report(*run->options, Host{slot->host.text, slot->host.length}, slot->out, true, &line)) {
			writing = false;
			status = exit_failed;
		}
		pthread_mutex_lock(&run->lock);
		run->written = i + 1;
		run->stop = !writing;
		pthread_cond_broadcast(&run->room);
		pthread_mutex_unlock(&run->lock);
	}
	std::free(line.bytes);
	return run->bad ? exit_usage : status;
}

// What the run keeps until the process ends: a resolver thread may still hold
// a host's name or its request.
Run the_run;
Source the_source;
Options the_options;

} // namespace

int run_many(const Options &o) noexcept
{
	if (!open_hosts(o, &the_source))
		return exit_usage;
	long count = o.parallel ? o.parallel : parallel_default;
	if (the_source.known != 0 && static_cast<std::uint64_t>(count) > the_source.known)
		count = static_cast<long>(the_source.known);
	count = workers_allowed(count);
	// Every lookup bounded, pmap_getport_timed's or pmap_getport_tcp's: the 60 s
	// promised without -t are the limit.
	the_options = o;
	the_options.limit_ms = ms_allowed(o);
	Run *run = &the_run;
	run->options = &the_options;
	run->source = &the_source;
	run->window = o.list ? list_window_hosts : window_hosts;
	run->workers_most = count;
	pthread_mutex_init(&run->lock, nullptr);
	pthread_cond_init(&run->done, nullptr);
	pthread_cond_init(&run->room, nullptr);
	pthread_cond_init(&run->work_ready, nullptr);
	run->slots = static_cast<Slot *>(std::calloc(run->window, sizeof(Slot)));
	run->work = static_cast<std::size_t *>(std::calloc(run->window, sizeof(std::size_t)));
	// Touched only as far as the tables reach.
	run->tables = o.list ? static_cast<Table *>(std::calloc(run->window, sizeof(Table))) : nullptr;
	run->threads = static_cast<pthread_t *>(std::calloc(static_cast<std::size_t>(count), sizeof(pthread_t)));
	int status = exit_failed;
	pthread_t reader, sweeper;
	int error = run->slots && run->work && run->threads && (run->tables || !o.list) ? 0 : ENOMEM;
	open_pace(&run->pace, o.rate ? o.rate : rate_default);
	run->sweep = error == 0 ? sweep_for(the_options, &run->pace) : nullptr;
	run->producers = run->sweep ? 2 : 1;
	const bool sweeping = run->sweep && start_thread(&sweeper, sweep_all, run, worker_stack, false) == 0;
	if (run->sweep && !sweeping) {
		close_sweep(run->sweep);
		run->sweep = nullptr;
		run->producers = 1;
	}
	if (error == 0)
		error = start_thread(&reader, read_hosts, run, worker_stack, false);
	if (error == 0) {
		status = write_in_order(run);
		pthread_join(reader, nullptr);
	} else {
		(void)std::fprintf(stderr, "pmaplookup: no thread for a lookup: %s\n", std::strerror(error));
		if (run->sweep)
			hand_no_more(run->sweep);
	}
	if (sweeping) { // before the workers: it may give them hosts until it ends
		pthread_join(sweeper, nullptr);
		close_sweep(run->sweep);
	}
	for (long i = 0; error == 0 && i < run->workers; ++i) // none without the reader
		pthread_join(run->threads[i], nullptr);
	close_pace(&run->pace);
	std::free(run->threads);
	std::free(run->work);
	std::free(run->tables);
	std::free(run->slots);
	run->slots = nullptr;
	close_hosts(&the_source);
	return status;
}

} // namespace pmaplookup
