// SPDX-License-Identifier: BSD-3-Clause
#include "pace.hpp"

#include "rpc/clock.hpp"

namespace pmaplookup {

void open_pace(Pace *p, long rate) noexcept
{
	pthread_mutex_init(&p->lock, nullptr);
	p->interval_ns = nsec_per_sec / rate;
	p->next = monotonic_ns();
}

void close_pace(Pace *p) noexcept { pthread_mutex_destroy(&p->lock); }

long long next_turn(Pace *p) noexcept
{
	pthread_mutex_lock(&p->lock);
	const long long next = p->next;
	pthread_mutex_unlock(&p->lock);
	return next;
}

void took_turn(Pace *p, long long now, long long catch_up_ns) noexcept
{
	pthread_mutex_lock(&p->lock);
	const long long from = p->next > now - catch_up_ns ? p->next : now - catch_up_ns;
	p->next = from + p->interval_ns;
	pthread_mutex_unlock(&p->lock);
}

void hold_until(Pace *p, long long when) noexcept
{
	pthread_mutex_lock(&p->lock);
	if (p->next < when)
		p->next = when;
	pthread_mutex_unlock(&p->lock);
}

void wait_turn(Pace *p) noexcept
{
	const long long now = monotonic_ns();
	pthread_mutex_lock(&p->lock);
	const long long at = p->next > now ? p->next : now;
	p->next = at + p->interval_ns;
	pthread_mutex_unlock(&p->lock);
	sleep_until_ns(at);
}

} // namespace pmaplookup
