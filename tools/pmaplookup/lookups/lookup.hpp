// SPDX-License-Identifier: BSD-3-Clause
// The lookup of one host: its name resolved within the limit, and its
// addresses routed to the asking (ask.hpp), or to -l's table.
#pragma once
#include "options.hpp"
#include "lookups/outcome.hpp"

#include <cstddef>
#include <netdb.h>
#include <pthread.h>

namespace pmaplookup {

// Where a name is resolved. The resolver's thread may still hold it when the
// lookup has given up on it, so it lives as long as the process.
struct Resolution {
	addrinfo hints;
	gaicb request;
	char name[256];
	Resolution *held_next; // kept while the C library may hold it
};

// True when OUT's lookup gave up on its name while the resolver was still at
// it: the resolution is then the resolver's, to be held, not freed.
bool resolver_holds(const Outcome &out) noexcept;

// Resolutions given up on, which the resolver may still hold.
struct Holds {
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	Resolution *first = nullptr;
};

void hold(Holds *h, Resolution *r) noexcept;

// Frees those of H that the resolver is done with.
void free_done(Holds *h) noexcept;

// The addresses of HOST, within its limit begun at BEGAN; false, with OUT
// said, when it has none. R is where a name is resolved.
bool addresses_of(const Options &o, Host host, Resolution *r, long long began, Addresses *a, Outcome *out) noexcept;

// Asks A's port mappers within the limit begun at BEGAN, in the calling
// thread; a name's several addresses as ask_each asks them. Its
// rpc_createerr is left as the lookup left it, and copied into the outcome.
// With -l, reads the host's table into TABLE instead.
void ask_addresses(const Options &o, const Addresses &a, long long began, Outcome *out, Table *table) noexcept;

// One host's lookup, in the calling thread: addresses_of, then ask_addresses.
void look_up(const Options &o, Host host, Resolution *r, long long began, Outcome *out, Table *table) noexcept;

} // namespace pmaplookup
