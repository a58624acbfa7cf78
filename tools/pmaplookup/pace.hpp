// SPDX-License-Identifier: BSD-3-Clause
// A run's rate, shared by the sweep's datagrams and the workers' lookups:
// each takes the next moment that the rate allows, and time that nothing
// took earns nothing.
#pragma once

#include <pthread.h>

namespace pmaplookup {

struct Pace {
	pthread_mutex_t lock;
	long long interval_ns;
	long long next; // when the next datagram may go
};

void open_pace(Pace *p, long rate) noexcept;
void close_pace(Pace *p) noexcept;

// When the next datagram may go.
long long next_turn(Pace *p) noexcept;
// One went at NOW. Behind the rate, up to CATCH_UP_NS worth may follow at once.
void took_turn(Pace *p, long long now, long long catch_up_ns) noexcept;
// None goes before WHEN: with WHEN now, the time before earns nothing.
void hold_until(Pace *p, long long when) noexcept;

// A worker's lookup: waits for its first datagram's turn, and takes it.
void wait_turn(Pace *p) noexcept;

} // namespace pmaplookup
