// SPDX-License-Identifier: BSD-3-Clause
// A run's worker threads: up to a number of them, started as hosts come for
// them, each taking the next host's slot from a ring and doing JOB with it
// in its own thread. A worker has a resolution of its own for names; one that
// the C library may still hold is kept until the process ends.
#pragma once
#include "lookups/lookup.hpp"

#include <cstddef>
#include <pthread.h>

namespace pmaplookup {

// What a worker does with the host at INDEX, R being its resolution (null:
// there was no memory for one). True when R is still the resolver's, and the
// worker must take a fresh one.
using Job = bool (*)(void *context, std::size_t index, Resolution *r);

struct Workers {
	Job job;
	void *context;
	std::size_t *ring; // the hosts' slots, of SIZE
	std::size_t size, head, count;
	int producers;     // of the hosts: none left, no more work
	long started, idle, most;
	pthread_t *threads;
	Holds held;        // kept until the process ends
	pthread_mutex_t lock;
	pthread_cond_t ready; // a host, or no more
};

// Up to MOST workers for a ring of SIZE, with PRODUCERS threads that give
// them hosts.
bool open_workers(Workers *w, std::size_t size, long most, int producers, Job job, void *context) noexcept;

// The host at INDEX to a worker, and one more worker when MOST allows and
// none is idle but for the hosts already waiting. Returns 0, or why no
// worker could take it (none could start).
int give(Workers *w, std::size_t index) noexcept;

// One of the producers has no more.
void no_more_from(Workers *w) noexcept;

// Waits for every worker to end; then frees all but the held resolutions.
void close_workers(Workers *w) noexcept;

// How many workers the descriptors allow, raising the soft limit toward the
// hard one as far as WANTED needs. Before any lookup: the RPC library sizes
// its tables by the limit when it first makes a client.
long workers_allowed(long wanted) noexcept;

} // namespace pmaplookup
