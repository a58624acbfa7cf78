// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/workers.hpp"

#include "threads.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/resource.h>

namespace pmaplookup {
namespace {

// A lookup in flight holds a socket, and its name's resolution in the C
// library's thread one or two more; the rest is the process's own.
constexpr rlim_t descriptors_per_lookup = 3, descriptors_kept = 16;
constexpr std::size_t worker_stack = std::size_t{256} * 1024;

// The next host; false when no more will come.
bool next(Workers *w, std::size_t *index) noexcept
{
	pthread_mutex_lock(&w->lock);
	++w->idle;
	while (w->count == 0 && w->producers > 0)
		pthread_cond_wait(&w->ready, &w->lock);
	--w->idle;
	const bool any = w->count > 0;
	if (any) {
		*index = w->ring[w->head];
		w->head = (w->head + 1) % w->size;
		--w->count;
	}
	pthread_mutex_unlock(&w->lock);
	return any;
}

void *work(void *arg) noexcept
{
	auto *w = static_cast<Workers *>(arg);
	auto *r = static_cast<Resolution *>(std::calloc(1, sizeof(Resolution)));
	for (std::size_t index = 0; next(w, &index);) {
		if (w->job(w->context, index, r) && r) {
			hold(&w->held, r); // still the resolver's: a fresh one for the next name
			r = static_cast<Resolution *>(std::calloc(1, sizeof(Resolution)));
		}
	}
	std::free(r);
	return nullptr;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the ring's size, then how many may take from it
bool open_workers(Workers *w, std::size_t size, long most, int producers, Job job, void *context) noexcept
{
	*w = Workers{};
	pthread_mutex_init(&w->lock, nullptr);
	pthread_cond_init(&w->ready, nullptr);
	w->job = job;
	w->context = context;
	w->size = size;
	w->most = most;
	w->producers = producers;
	w->ring = static_cast<std::size_t *>(std::calloc(size, sizeof(std::size_t)));
	w->threads = static_cast<pthread_t *>(std::calloc(static_cast<std::size_t>(most), sizeof(pthread_t)));
	return w->ring && w->threads;
}

int give(Workers *w, std::size_t index) noexcept
{
	pthread_mutex_lock(&w->lock);
	int error = 0;
	// An idle worker that a host already waits for is no longer idle: it
	// wakes for that host, and this one would wait behind it.
	if (w->count >= static_cast<std::size_t>(w->idle) && w->started < w->most) {
		error = start_thread(&w->threads[w->started], work, w, worker_stack, false);
		w->started += error == 0;
	}
	const bool alone = w->started == 0;
	if (!alone) {
		w->ring[(w->head + w->count++) % w->size] = index;
		pthread_cond_signal(&w->ready);
	}
	pthread_mutex_unlock(&w->lock);
	return alone ? (error ? error : EAGAIN) : 0;
}

void no_more_from(Workers *w) noexcept
{
	pthread_mutex_lock(&w->lock);
	--w->producers;
	pthread_cond_broadcast(&w->ready);
	pthread_mutex_unlock(&w->lock);
}

void close_workers(Workers *w) noexcept
{
	for (long i = 0; i < w->started; ++i)
		pthread_join(w->threads[i], nullptr);
	std::free(w->threads);
	std::free(w->ring);
	w->threads = nullptr;
	w->ring = nullptr;
}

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

} // namespace pmaplookup
