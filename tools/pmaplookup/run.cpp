// SPDX-License-Identifier: BSD-3-Clause
#include "run.hpp"

#include "hosts.hpp"
#include "lookup.hpp"
#include "report.hpp"
#include "threads.hpp"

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

struct Slot {
	HostText host;
	Outcome out;
	bool done;
};

// The hosts in flight and those done but not yet written: a fixed window over
// the hosts, whatever their number.
struct Run {
	const Options *options;
	Source *source;
	Slot *slots;
	std::size_t window;
	std::uint64_t taken;   // hosts read from the source
	std::uint64_t written; // lines written, or given up
	bool ended;            // the source has no more
	bool bad;              // it ended on a bad line, said
	bool stop;             // no more to take: a line could not be written
	Resolution *held;      // resolutions given up on, which the C library may still hold
	pthread_mutex_t lock;
	pthread_mutex_t reading; // one reader of the source at a time
	pthread_cond_t done;     // a host is done, or the source ended
	pthread_cond_t room;     // a line was written
};

// The next host into its slot, once there is room for it; false when there
// are no more to take. Reads under READING alone: a pipe that waits for its
// writer holds up no line that is done.
bool take(Run *run, Slot **slot) noexcept
{
	pthread_mutex_lock(&run->reading);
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
		++run->taken;
	} else if (go) {
		run->ended = true;
		run->bad = got == Next::bad;
		pthread_cond_broadcast(&run->done);
	}
	pthread_mutex_unlock(&run->lock);
	pthread_mutex_unlock(&run->reading);
	*slot = s;
	return got == Next::host;
}

// Takes hosts until none is left, each looked up in this thread.
void *work(void *arg) noexcept
{
	Run *run = static_cast<Run *>(arg);
	Resolution *r = static_cast<Resolution *>(std::calloc(1, sizeof *r));
	Slot *slot = nullptr;
	while (take(run, &slot)) {
		Outcome out;
		if (r) {
			look_up(*run->options, Host{slot->host.text, slot->host.length}, r, &out);
		} else {
			out = Outcome{};
			out.kind = Kind::failed;
			out.err.cf_stat = RPC_SYSTEMERROR;
			out.err.cf_error.re_errno = ENOMEM;
		}
		Resolution *held = nullptr;
		if (r && out.kind == Kind::no_address && out.out_of_time) {
			held = r; // still the resolver's: a fresh one for the next name
			r = static_cast<Resolution *>(std::calloc(1, sizeof *r));
		}
		pthread_mutex_lock(&run->lock);
		if (held) {
			held->held_next = run->held;
			run->held = held;
		}
		slot->out = out;
		slot->done = true;
		pthread_cond_broadcast(&run->done);
		pthread_mutex_unlock(&run->lock);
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

// Starts up to COUNT workers; returns how many started.
long start_workers(Run *run, pthread_t *threads, long count) noexcept
{
	long started = 0;
	while (started < count && start_thread(&threads[started], work, run, worker_stack, false) == 0)
		++started;
	return started;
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
	the_run.options = &the_options;
	the_run.source = &the_source;
	the_run.window = window_hosts;
	pthread_mutex_init(&the_run.lock, nullptr);
	pthread_mutex_init(&the_run.reading, nullptr);
	pthread_cond_init(&the_run.done, nullptr);
	pthread_cond_init(&the_run.room, nullptr);
	the_run.slots = static_cast<Slot *>(std::calloc(the_run.window, sizeof(Slot)));
	auto *threads = static_cast<pthread_t *>(std::calloc(static_cast<std::size_t>(count), sizeof(pthread_t)));
	const long started = the_run.slots && threads ? start_workers(&the_run, threads, count) : 0;
	int status = exit_failed;
	if (started > 0) {
		status = write_in_order(&the_run);
		for (long i = 0; i < started; ++i)
			pthread_join(threads[i], nullptr);
	} else {
		(void)std::fprintf(stderr, "pmaplookup: no thread for a lookup: %s\n",
		                   std::strerror(the_run.slots && threads ? EAGAIN : ENOMEM));
	}
	std::free(threads);
	std::free(the_run.slots);
	the_run.slots = nullptr;
	close_hosts(&the_source);
	return status;
}

} // namespace pmaplookup
