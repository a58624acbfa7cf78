// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/attempts.hpp"

#include "lookups/ask.hpp"
#include "rpc/clock.hpp"
#include "lookups/race.hpp"
#include "lookups/table.hpp"
#include "threads.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace pmaplookup {
namespace {

constexpr std::size_t attempt_stack = std::size_t{256} * 1024;

struct Race;

struct Attempt {
	Race *race;
	Address address;
	bool done;
	Attempted result;
	Table *table; // -l: its own, freed with the race
};

// Shared by the caller and the attempts; the last of them to let go frees it.
struct Race {
	std::atomic<int> holders;
	Options options;
	long long deadline;
	pthread_mutex_t lock;
	pthread_cond_t changed;
	std::size_t finished;
	bool won;
	std::size_t winner; // the attempt whose answer came first
	Attempt attempts[addresses_max];
};

void let_go(Race *race) noexcept
{
	if (race->holders.fetch_sub(1) != 1)
		return;
	for (Attempt &a : race->attempts)
		std::free(a.table);
	pthread_mutex_destroy(&race->lock);
	pthread_cond_destroy(&race->changed);
	std::free(race);
}

// A port ends the race. "Not registered" does not: a program may be
// registered for one family alone (rpcbind's own version 2 is IPv4's only).
bool found(const Attempted &a) noexcept { return served(a.port, a.ping) || a.listed; }

void finish(Attempt *a, const Attempted &result) noexcept
{
	Race *race = a->race;
	pthread_mutex_lock(&race->lock);
	a->result = result;
	a->result.index = static_cast<std::size_t>(a - race->attempts);
	a->done = true;
	++race->finished;
	if (!race->won && found(result)) {
		race->won = true;
		race->winner = a->result.index;
	}
	pthread_cond_broadcast(&race->changed);
	pthread_mutex_unlock(&race->lock);
	let_go(race);
}

void *attempt(void *arg) noexcept
{
	Attempt *a = static_cast<Attempt *>(arg);
	const Options &o = a->race->options;
	Attempted result{};
	if (o.list) {
		result.listed = list_within(o, a->address, a->race->deadline, a->table, &result.err);
		result.out_of_time = !result.listed && timed_out(result.err);
	} else {
		const Asked asked = ask_within(o, a->address, a->race->deadline);
		result.port = asked.port;
		result.out_of_time = asked.out_of_time;
		result.over_tcp = asked.over_tcp;
		result.ping = asked.ping;
		result.err = rpc_createerr;
	}
	finish(a, result);
	return nullptr;
}

// Starts attempt i in a thread of its own; one that cannot start has failed.
void start(Race *race, std::size_t i) noexcept
{
	Attempt *a = &race->attempts[i];
	race->holders.fetch_add(1);
	pthread_t thread;
	const int error = start_thread(&thread, attempt, a, attempt_stack, true);
	if (error == 0)
		return;
	Attempted failed{};
	failed.err = local_failure(error);
	pthread_mutex_unlock(&race->lock); // finish takes it
	finish(a, failed);
	pthread_mutex_lock(&race->lock);
}

// Waits, the lock held, until an attempt finishes or the clock reaches when.
void wait_until(Race *race, long long when) noexcept
{
	const std::size_t finished = race->finished;
	const timespec at = span(when); // the condition waits on the monotonic clock
	while (race->finished == finished && monotonic_ns() < when)
		(void)pthread_cond_timedwait(&race->changed, &race->lock, &at);
}

// The outcome that stands: the first port's; else the race's rule over those
// that ended; else none came in time.
Attempted outcome_of(const Race *race, std::size_t started) noexcept
{
	if (race->won)
		return race->attempts[race->winner].result;
	const Attempt *a = race->attempts;
	const std::size_t stands = standing(
	    started, [a](std::size_t i) { return a[i].done; },
	    [a](std::size_t i) { return a[i].result.err.cf_stat == RPC_PROGNOTREGISTERED; });
	if (stands < started)
		return a[stands].result;
	Attempted none{};
	none.out_of_time = true;
	none.err = call_failure(RPC_TIMEDOUT);
	return none;
}

} // namespace

Attempted ask_each(const Options &o, const Address *addresses, std::size_t count, long long deadline,
                   Table *table) noexcept
{
	Race *race = static_cast<Race *>(std::calloc(1, sizeof(Race)));
	if (!race) {
		Attempted failed{};
		failed.err = local_failure(ENOMEM);
		return failed;
	}
	race->holders.store(1);
	race->options = o;
	race->deadline = deadline;
	pthread_mutex_init(&race->lock, nullptr);
	pthread_condattr_t attr;
	pthread_condattr_init(&attr);
	pthread_condattr_setclock(&attr, the_clock);
	pthread_cond_init(&race->changed, &attr);
	pthread_condattr_destroy(&attr);
	bool tables = true;
	for (std::size_t i = 0; i < count; ++i) {
		race->attempts[i].race = race;
		race->attempts[i].address = addresses[i];
		if (o.list) {
			race->attempts[i].table = static_cast<Table *>(std::malloc(sizeof(Table)));
			tables = tables && race->attempts[i].table;
		}
	}
	if (!tables) {
		let_go(race);
		Attempted failed{};
		failed.err = local_failure(ENOMEM);
		return failed;
	}
	pthread_mutex_lock(&race->lock);
	std::size_t started = 0, finished_then = 0;
	long long last = 0;
	// The attempts end by the deadline; a second more is only a guard.
	while (!race->won && (started < count || race->finished < started) && monotonic_ns() < deadline + nsec_per_sec) {
		// The next one: the first; at once when one has ended without a port
		// since the last started; else once the delay has passed with no answer.
		if (started < count &&
		    (started == 0 || race->finished > finished_then || monotonic_ns() >= last + attempt_delay_ns)) {
			finished_then = race->finished;
			start(race, started++);
			last = monotonic_ns();
			continue;
		}
		wait_until(race, started < count ? last + attempt_delay_ns : deadline + nsec_per_sec);
	}
	const Attempted result = outcome_of(race, started);
	if (result.listed) { // done: its attempt writes it no more
		const Table &won = *race->attempts[result.index].table;
		table->len = won.len;
		table->version = won.version;
		std::memcpy(table->bytes, won.bytes, won.len);
		table->pinged = won.pinged;
		if (won.pinged) // 4 KiB, touched only with -c
			std::memcpy(table->served, won.served, sizeof won.served);
	}
	pthread_mutex_unlock(&race->lock);
	let_go(race);
	return result;
}

} // namespace pmaplookup
