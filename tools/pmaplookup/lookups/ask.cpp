// SPDX-License-Identifier: BSD-3-Clause
#include "lookups/ask.hpp"

#include "rpc/clock.hpp"
#include "lookups/ping.hpp"

namespace pmaplookup {
namespace {

// One lookup over UDP or TCP; with a total, bounded by it (without one, the
// 60 s of pmap_getport). Either family is asked with pmap_getport_addr, which
// answers for exactly the version asked: GETPORT gives another version's port.
u_short ask_over(const Options &o, const Address &host, const timeval *total, bool tcp) noexcept
{
	return pmap_getport_addr(&host.sa, length_of(host), o.program, o.version, o.protocol, total, tcp ? IPPROTO_TCP : IPPROTO_UDP);
}

// UDP for the first repeat interval (a third of the limit, 5 s at most), then
// TCP for the time that is left, where UDP brought no answer (then *tcp).
u_short ask_any(const Options &o, const Address &host, const timeval *total, bool *tcp) noexcept
{
	const long long began = monotonic_ns();
	const long long limit = total ? usec_of(*total) : wait_default_seconds * usec_per_sec;
	const timeval udp = interval(repeat_usec(limit));
	const u_short port = ask_over(o, host, &udp, false);
	const long long left = limit - (monotonic_ns() - began) / nsec_per_usec;
	if (port != 0 || !unanswered(rpc_createerr) || left <= 0)
		return port;
	const timeval rest = interval(left);
	*tcp = true;
	return ask_over(o, host, &rest, true);
}

} // namespace

u_short ask(const Options &o, const Address &host, const timeval *total, bool *tcp) noexcept
{
	*tcp = o.transport == Transport::tcp;
	switch (o.transport) {
	case Transport::tcp:
		return ask_over(o, host, total, true);
	case Transport::any:
		return ask_any(o, host, total, tcp);
	case Transport::udp:
		break;
	}
	return ask_over(o, host, total, false);
}

long long deadline_of(const Options &o, long long began) noexcept
{
	// The limit, or the 60 s promised without one, covers a name's resolution.
	return began + ms_allowed(o) * (nsec_per_sec / msec_per_sec);
}

Asked ask_within(const Options &o, const Address &host, long long deadline) noexcept
{
	Asked a{0, true, false, Pinged{}}; // out of time until an answer comes
	for (;;) {
		const long long began = monotonic_ns();
		// Up to the microsecond: a lookup given less would end before the limit.
		const long long left_usec = ceil_div(deadline - began, nsec_per_usec);
		if (left_usec <= 0)
			return a; // the last answer stands
		const timeval total = interval(left_usec);
		a.port = o.port ? o.port : ask(o, host, &total, &a.over_tcp);
		a.out_of_time = a.port == 0 && timed_out(rpc_createerr);
		a.ping = a.port != 0 && o.ping ? ping(o, host, a.port, deadline) : Pinged{};
		if (served(a.port, a.ping) || !o.wait || a.out_of_time)
			return a;
		sleep_until_ns(began + nsec_per_sec < deadline ? began + nsec_per_sec : deadline);
	}
}

} // namespace pmaplookup
