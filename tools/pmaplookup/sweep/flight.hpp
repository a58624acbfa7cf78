// SPDX-License-Identifier: BSD-3-Clause
// A host in flight in the sweep, and its rules: its tries (its one address,
// or a name's several, raced as ask_each races them), when each repeats,
// which is due, and whose outcome stands. Rules alone: the loop sends and
// reads.
#pragma once
#include "lookups/outcome.hpp"
#include "sweep/xids.hpp"

#include <cstddef>
#include <cstdint>

namespace pmaplookup {

// One address asked.
struct Try {
	Address to;        // its port mapper's port
	u_int32_t xid;
	u_int32_t sent;    // datagrams
	long long first;   // when the first went
	bool unspecified;  // asked at 0.0.0.0 or ::, which is this machine
	bool over;         // ended without a port
	CreateErr err;     // how
};

// A name's addresses.
struct Tries {
	Try at[addresses_max];
};

// What a host may take: its time, and its datagrams for each address.
struct Limit {
	long long ns;
	std::uint32_t datagrams;
};

struct Flight {
	Try one;     // a host of one address
	Tries *name; // or a name's several: theirs
	std::size_t count, started; // its tries, and those begun
	bool busy;
	bool pinging;      // --ping: a try found the port, and its program is called there
	Try ping;          // that call, to the address asked at the port found
	std::size_t found; // the try that found it
	u_short port;
	long long began, end; // the limit's start (the first datagram, or the name's resolution) and end
	long long next_start; // the next try's start, while one is left
	std::uint32_t datagrams; // the most a try sends
};

inline Try *tries_of(Flight *f) noexcept { return f->name ? f->name->at : &f->one; }
inline const Try *tries_of(const Flight *f) noexcept { return f->name ? f->name->at : &f->one; }

// Where a try's index names the ping rather than an address asked.
constexpr std::size_t ping_try = addresses_max;

inline Try *try_at(Flight *f, std::size_t at) noexcept { return at == ping_try ? &f->ping : &tries_of(f)[at]; }

// F takes off at NOW with COUNT addresses: TO alone, or NAME's, its LIMIT
// from BEGAN (0: now). Its first try is left to begin.
void take_off(Flight *f, const Address &to, Tries *name, std::size_t count, long long began, long long now,
              Limit limit) noexcept;

// When F is next due: a try's start, a repeat, or its end.
long long next_due(const Flight &f) noexcept;

// Try AT begins at NOW with XID; the next one 250 ms later, unless this one
// ends sooner.
void begin_try(Flight *f, std::size_t at, u_int32_t xid, long long now) noexcept;

// Try AT found PORT at NOW: from here F calls its program there with XID,
// within what is left of its limit, every third of that, as a UDP client
// repeats a call. Its other tries are over.
void begin_ping(Flight *f, std::size_t at, u_short port, u_int32_t xid, long long now) noexcept;

// The try due at NOW: the next to begin (begun here, its id for SLOT from
// X), or the one whose repeat is due first.
std::size_t due_try(Flight *f, Xids *x, std::size_t slot, long long now) noexcept;

// Try AT ended without a port, as ERR says, and the next begins at once.
// True when none is left: the host is settled.
bool end_try(Flight *f, std::size_t at, const CreateErr &err, long long now) noexcept;

// The try whose outcome stands once no port will come, every try over (those
// still waiting, out of time).
std::size_t settle(Flight *f) noexcept;

// The outcome that try AT tells of F at NOW: OUT's port and err, with the
// address asked and the time it took.
void tell(const Flight &f, std::size_t at, long long now, Outcome *out) noexcept;

// The try of F with ID, asked at TO (its ping: at TO's port too); false for
// anything else.
bool try_of(const Flight &f, u_int32_t id, const Address &to, std::size_t *at) noexcept;

} // namespace pmaplookup
