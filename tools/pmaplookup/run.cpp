// SPDX-License-Identifier: BSD-3-Clause
#include "run.hpp"

#include "hosts.hpp"
#include "lookup.hpp"
#include "report.hpp"
#include "threads.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

namespace pmaplookup {
namespace {

// A lookup in flight holds a socket, and its name's resolution in the C
// library's thread one or two more; the rest is the process's own.
constexpr rlim_t descriptors_per_lookup = 3, descriptors_kept = 16;
constexpr std::size_t worker_stack = std::size_t{256} * 1024;

struct Slot {
	Outcome out;
	bool done;
	Resolution *held; // a resolution given up on, which the C library may still hold
};

struct Run {
	const Options *options;
	const Hosts *hosts;
	Slot *slots;
	std::size_t next; // the next host to take
	pthread_mutex_t lock;
	pthread_cond_t done;
};

// Takes hosts until none is left, each looked up in this thread.
void *work(void *arg) noexcept
{
	Run *run = static_cast<Run *>(arg);
	Resolution *r = static_cast<Resolution *>(std::calloc(1, sizeof *r));
	for (;;) {
		pthread_mutex_lock(&run->lock);
		const std::size_t i = run->next < run->hosts->count ? run->next++ : run->hosts->count;
		pthread_mutex_unlock(&run->lock);
		if (i == run->hosts->count)
			break;
		Slot *slot = &run->slots[i];
		Outcome out;
		if (r) {
			look_up(*run->options, run->hosts->hosts[i], r, &out);
		} else {
			out = Outcome{};
			out.kind = Kind::failed;
			out.err.cf_stat = RPC_SYSTEMERROR;
			out.err.cf_error.re_errno = ENOMEM;
		}
		if (r && out.kind == Kind::no_address && out.out_of_time) {
			slot->held = r; // still the resolver's: a fresh one for the next name
			r = static_cast<Resolution *>(std::calloc(1, sizeof *r));
		}
		pthread_mutex_lock(&run->lock);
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
	for (std::size_t i = 0; i < run->hosts->count; ++i) {
		pthread_mutex_lock(&run->lock);
		while (!run->slots[i].done)
			pthread_cond_wait(&run->done, &run->lock);
		if (!writing)
			run->next = run->hosts->count; // nothing more to ask
		pthread_mutex_unlock(&run->lock);
		const Slot &slot = run->slots[i];
		status = worse(status, slot.out.kind);
		if (writing && !report(*run->options, run->hosts->hosts[i], slot.out, true, &line)) {
			writing = false;
			status = exit_failed;
		}
	}
	std::free(line.bytes);
	return status;
}

// What the run keeps until the process ends: a resolver thread may still hold
// a host's name or its request.
Run the_run;
Hosts the_hosts;
Options the_options;

} // namespace

int run_many(const Options &o) noexcept
{
	if (!read_hosts(o.hosts_from, &the_hosts))
		return exit_usage;
	long count = o.parallel ? o.parallel : parallel_default;
	if (static_cast<std::size_t>(count) > the_hosts.count)
		count = static_cast<long>(the_hosts.count);
	count = workers_allowed(count);
	// Every lookup bounded, pmap_getport_timed's or pmap_getport_tcp's: the 60 s
	// promised without -t are the limit.
	the_options = o;
	the_options.limit_ms = ms_allowed(o);
	the_run.options = &the_options;
	the_run.hosts = &the_hosts;
	pthread_mutex_init(&the_run.lock, nullptr);
	pthread_cond_init(&the_run.done, nullptr);
	the_run.slots = static_cast<Slot *>(std::calloc(the_hosts.count, sizeof(Slot)));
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
	bool held = false;
	for (std::size_t i = 0; the_run.slots && i < the_hosts.count; ++i)
		held = held || the_run.slots[i].held;
	if (!held) { // else the resolver may still read them
		std::free(the_run.slots);
		std::free(the_hosts.hosts);
		std::free(the_hosts.text);
		the_run.slots = nullptr;
	}
	return status;
}

} // namespace pmaplookup
