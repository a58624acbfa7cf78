// SPDX-License-Identifier: BSD-3-Clause
#include "sweep/flight.hpp"

#include "lookups/attempts.hpp"
#include "lookups/race.hpp"

#include <cstring>
#include <rpc/pmap_prot.h>

namespace pmaplookup {
namespace {

long long earliest(long long a, long long b) noexcept { return a < b ? a : b; }

// A repeat that leaves less than this of the limit is not sent: the
// interval's rounding to whole milliseconds can put one a microsecond short
// of the end, where no answer could come in time.
constexpr long long last_repeat_room_ns = nsec_per_msec;

// When a try repeats: pmap_getport_timed's interval for the time it was given;
// or at the end, when it would leave no room for an answer or has sent its
// datagrams.
long long repeat_due(const Flight &f, const Try &t) noexcept
{
	if (t.sent >= f.datagrams)
		return f.end;
	const long long due =
	    t.first + static_cast<long long>(t.sent) * repeat_usec((f.end - t.first) / nsec_per_usec) * nsec_per_usec;
	return f.end - due < last_repeat_room_ns ? f.end : due;
}

// The unspecified address as a destination is this machine, as connect(2)
// takes it, and the answer comes from its loopback: asked there.
bool to_this_machine(Address *a) noexcept
{
	if (a->sa.sa_family == AF_INET && a->v4.sin_addr.s_addr == htonl(INADDR_ANY)) {
		a->v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		return true;
	}
	if (a->sa.sa_family == AF_INET6 && IN6_IS_ADDR_UNSPECIFIED(&a->v6.sin6_addr)) {
		a->v6.sin6_addr = in6addr_loopback;
		return true;
	}
	return false;
}

// A NULL call's datagrams, each a third of the time left apart.
constexpr u_int32_t ping_datagrams = 3;

long long ping_due(const Flight &f) noexcept
{
	const Try &t = f.ping;
	return t.sent >= ping_datagrams ? f.end : t.first + static_cast<long long>(t.sent) * ((f.end - t.first) / ping_datagrams);
}

bool same_host(const Address &a, const Address &b) noexcept
{
	if (a.sa.sa_family != b.sa.sa_family)
		return false;
	if (a.sa.sa_family == AF_INET)
		return a.v4.sin_addr.s_addr == b.v4.sin_addr.s_addr;
	return std::memcmp(&a.v6.sin6_addr, &b.v6.sin6_addr, sizeof a.v6.sin6_addr) == 0 &&
	       a.v6.sin6_scope_id == b.v6.sin6_scope_id;
}

} // namespace

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): as a host is handed in, then the clock's
void take_off(Flight *f, const Address &to, Tries *name, std::size_t count, long long began, long long now,
              Limit limit) noexcept
{
	*f = Flight{};
	f->one.to = to;
	f->count = count;
	f->name = count > 1 ? name : nullptr;
	for (std::size_t i = 0; i < f->count; ++i) {
		Try *t = &tries_of(f)[i];
		t->unspecified = to_this_machine(&t->to);
		to_port_mapper(&t->to);
	}
	f->busy = true;
	f->began = began ? began : now;
	f->end = f->began + limit.ns;
	f->datagrams = limit.datagrams;
}

long long next_due(const Flight &f) noexcept
{
	if (f.pinging)
		return earliest(f.end, ping_due(f));
	long long at = f.end;
	const Try *t = tries_of(&f);
	for (std::size_t i = 0; i < f.started; ++i)
		if (!t[i].over)
			at = earliest(at, repeat_due(f, t[i]));
	return f.started < f.count ? earliest(at, f.next_start) : at;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): which try, its id, its time
void begin_try(Flight *f, std::size_t at, u_int32_t xid, long long now) noexcept
{
	Try *t = &tries_of(f)[at];
	t->xid = xid;
	t->first = now;
	f->started = at + 1;
	f->next_start = now + attempt_delay_ns;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): which try, the port, its id, its time
void begin_ping(Flight *f, std::size_t at, u_short port, u_int32_t xid, long long now) noexcept
{
	f->pinging = true;
	f->found = at;
	f->port = port;
	f->ping = Try{};
	f->ping.to = tries_of(f)[at].to;
	port_of(&f->ping.to) = htons(port);
	f->ping.xid = xid;
	f->ping.first = now;
}

std::size_t due_try(Flight *f, Xids *x, std::size_t slot, long long now) noexcept
{
	if (f->pinging)
		return ping_try;
	if (f->started < f->count && f->next_start <= now) {
		const std::size_t at = f->started;
		begin_try(f, at, next_xid(x, slot), now);
		return at;
	}
	const Try *t = tries_of(f);
	std::size_t due = 0;
	for (std::size_t i = 1; i < f->started; ++i)
		if (!t[i].over && (t[due].over || repeat_due(*f, t[i]) < repeat_due(*f, t[due])))
			due = i;
	return due;
}

bool end_try(Flight *f, std::size_t at, const CreateErr &err, long long now) noexcept
{
	Try *t = tries_of(f);
	t[at].over = true;
	t[at].err = err;
	bool left = f->started < f->count;
	for (std::size_t j = 0; j < f->started; ++j)
		left = left || !t[j].over;
	if (left)
		f->next_start = earliest(f->next_start, now);
	return !left;
}

std::size_t settle(Flight *f) noexcept
{
	Try *t = tries_of(f);
	for (std::size_t i = 0; i < f->started; ++i)
		if (!t[i].over)
			t[i].err = call_failure(RPC_TIMEDOUT);
	const std::size_t stands = standing(
	    f->started, [](std::size_t) { return true; },
	    [t](std::size_t i) { return t[i].err.cf_stat == RPC_PROGNOTREGISTERED; });
	return stands < f->started ? stands : 0;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): which try, then its time
void tell(const Flight &f, std::size_t at, long long now, Outcome *out) noexcept
{
	const Try &t = tries_of(&f)[at];
	out->addressed = true;
	out->address = t.unspecified ? Address{} : t.to;
	out->address.sa.sa_family = t.to.sa.sa_family;
	port_of(&out->address) = 0;
	out->nsec = now - f.began;
	out->kind = kind_of(out->port, out->err);
}

bool try_of(const Flight &f, u_int32_t id, const Address &to, std::size_t *at) noexcept
{
	if (f.pinging) {
		*at = ping_try;
		return f.busy && f.ping.xid == id && same_host(f.ping.to, to) && port_of(f.ping.to) == port_of(to);
	}
	const Try *t = tries_of(&f);
	for (*at = 0; f.busy && *at < f.started; ++*at)
		if (t[*at].xid == id && !t[*at].over && same_host(t[*at].to, to))
			return true;
	return false;
}

} // namespace pmaplookup
